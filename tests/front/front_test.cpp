#include "common/desktop_services.h"
#include "common/stb_image_static.h"

#include "app/application.h"
#include "front/config.h"
#include "drive/hard_disk_image.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "devices/host_input.h"
#include "app/input.h"
#include "devices/rtc.h"
#include "devices/key_map.h"
#include "gdb/gdb_target.h"
#include "gui/gui.h"
#include "devices/guest_port.h"
#include "cpu/cpu.h"
#include "bus/io_bus.h"
#include "bus/memory_bus.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/korvane_core_access.h"

namespace {

class FrontTest : public EmuTest {
protected:
};

TEST_F(FrontTest, PowerResetAndPowerOff) {
    ASSERT_NE(emu_core, nullptr);
    EXPECT_FALSE(emu_core->powered);
    emu_update();  // nothing runs without power
    EXPECT_EQ(emu_frame_count, 0u);

    config_machine.Model = 5;
    config_machine.RAM = 16;
    emu_apply_machine_config();
    uint32_t restarts = emu_restart_count;
    ASSERT_TRUE(emu_power_on());
    EXPECT_TRUE(emu_core->powered);
    EXPECT_EQ(emu_core->pending_config.model, 5);
    EXPECT_EQ(emu_restart_count, restarts + 1);
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);  // debugger off: the run state rests in break

    // A restart leaves no picture of the last run behind, wherever it was.
    const uint32_t pixels = kEmuFrameBufferBytes / 4;
    for (uint32_t i : {0u, 640u * 200u + 320u, pixels / 2, pixels - 1}) emu_frame_buffer[i] = 0xFF00FF00u;
    std::fill(emu_frame_buffer + 4096, emu_frame_buffer + 4096 * 3, 0xFFFFFFFFu);
    emu_core->paused = 1;
    emu_reset();
    EXPECT_TRUE(emu_core->powered);
    EXPECT_FALSE(emu_core->paused);
    EXPECT_EQ(emu_restart_count, restarts + 2);
    uint32_t lit = 0;
    for (uint32_t i = 0; i < pixels; ++i) lit += emu_frame_buffer[i] != 0;
    EXPECT_EQ(lit, 0u) << "pixels of the last run left";
    emu_frame_buffer[pixels - 1] = 1;  // and the buffer takes a new picture
    EXPECT_EQ(emu_frame_buffer[pixels - 1], 1u);

    emu_media_loading = 1;  // nothing changes while a medium loads
    emu_power_off();
    EXPECT_TRUE(emu_core->powered);
    emu_media_loading = 0;

    emu_power_off();
    EXPECT_FALSE(emu_core->powered);
    EXPECT_EQ(emu_restart_count, restarts + 3);
    EXPECT_EQ(emu_frame_count, 0u);
}

// Host mouse motion and mouse capture go to a powered machine with a mouse,
// and never while a medium loads.
TEST_F(FrontTest, MachineWantsTheMouseOnlyWhenPoweredWithOne) {
    config_machine.Mouse = 1;
    emu_apply_machine_config();
    EXPECT_FALSE(emu_machine_wants_mouse());  // not powered
    ASSERT_TRUE(emu_power_on());
    EXPECT_TRUE(emu_machine_wants_mouse());
    emu_media_loading = 1;
    EXPECT_FALSE(emu_machine_wants_mouse());
    emu_media_loading = 0;
    emu_power_off();
    EXPECT_FALSE(emu_machine_wants_mouse());

    config_machine.Mouse = 0;
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    EXPECT_FALSE(emu_machine_wants_mouse());
    // Capture is refused on a machine without a mouse; game focus still works.
    input_capture_set_mode(1);
    EXPECT_EQ(input_capture_mode, 0);
    input_capture_set_mode(2);
    EXPECT_EQ(input_capture_mode, 2);
    input_capture_set_mode(0);
}

TEST_F(FrontTest, DebuggerRunsFramesThenBreaks) {
    config_debug.Debug = true;
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kRunning);
    // Running under the debugger, every update is one whole frame.
    const uint64_t before = emu_frame_count;
    for (int i = 0; i < 3; ++i) emu_update();
    EXPECT_EQ(emu_frame_count, before + 3);
    EXPECT_FALSE(emu_is_debugger_break());
    emu_debug_break();
    EXPECT_TRUE(emu_is_debugger_break());
    EXPECT_TRUE(emu_core->debugger.stopped_event);
    // At the break the machine stands still.
    const uint64_t at_break = emu_frame_count;
    const uint32_t eip = CoreDevices(emu_core).cpu->eip;
    for (int i = 0; i < 3; ++i) emu_update();
    EXPECT_EQ(emu_frame_count, at_break);
    EXPECT_EQ(CoreDevices(emu_core).cpu->eip, eip);
    EXPECT_TRUE(emu_is_debugger_break());
    config_debug.Debug = false;
}

// The guest tool ports answer while the debugger is on; the E9h console and
// the XCHG BX,BX breakpoint need their setting or their option as well.
TEST_F(FrontTest, ProgramSwitchesFollowTheDebuggerAndTheirOptions) {
    ASSERT_TRUE(emu_power_on());
    struct Case {
        bool debug, e9_setting, e9_option, magic_setting, magic_option;
        uint8_t tools, e9, magic;
    } cases[] = {
        {false, true, true, true, true, 0, 0, 0},     {true, false, false, false, false, 1, 0, 0},
        {true, true, false, false, false, 1, 1, 0},   {true, false, true, false, false, 1, 1, 0},
        {true, false, false, true, false, 1, 0, 1},   {true, false, false, false, true, 1, 0, 1},
        {false, false, false, false, false, 0, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        config_debug.Debug = c.debug;
        config_debug.E9Console = c.e9_setting;
        config_debug.MagicBreakpoint = c.magic_setting;
        RunProgramOptions run;
        run.e9_console = c.e9_option;
        run.magic_breakpoint = c.magic_option;
        emu_set_run_options(run);
        emu_apply_program_switches();
        EXPECT_EQ(CoreDevices(emu_core).guest_port->tool_ports_enabled, c.tools) << n;
        EXPECT_EQ(CoreDevices(emu_core).guest_port->console_enabled, c.e9) << n;
        EXPECT_EQ(CoreDevices(emu_core).cpu->debug_state.magic_breakpoint, c.magic) << n;
        ++n;
    }
    config_debug.Debug = config_debug.E9Console = config_debug.MagicBreakpoint = false;
    emu_set_run_options(RunProgramOptions());
}

TEST_F(FrontTest, MouseMotionSaturates) {
    emu_mouse_move(0x3FFFFFF0, -0x3FFFFFF0);
    emu_mouse_move(0x100, -0x100);
    EXPECT_EQ(CoreDevices(emu_core).host_input->pending_dx, 0x3FFFFFFF);
    EXPECT_EQ(CoreDevices(emu_core).host_input->pending_dy, -0x3FFFFFFF);
}

TEST_F(FrontTest, CommandLineMediaAreAttached) {
    std::string floppy = Path("boot.img");
    WriteWhole(floppy, std::string(1474560, '\0'));
    std::string disk = Path("disk.hdd");
    ASSERT_TRUE(HardDiskImage::Create(disk.c_str(), 20u * 1024 * 1024, false));

    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    CommandLineOptions o;
    command_line_options_init(o);
    std::string fd2 = Path("second.img");
    WriteWhole(fd2, std::string(737280, '\0'));
    o.media_path = disk.c_str();
    o.fd1_path = floppy.c_str();
    o.fd2_path = fd2.c_str();
    application_set_startup_arguments(o);
    EXPECT_TRUE(application_process_startup_arguments());

    FloppyDriveInfo a, b;
    ASSERT_TRUE(emu_floppy_get_drive_info(0, a));
    ASSERT_TRUE(emu_floppy_get_drive_info(1, b));
    EXPECT_TRUE(a.present);
    EXPECT_STREQ(a.image_path, floppy.c_str());
    EXPECT_TRUE(b.present);
    EXPECT_STREQ(b.image_path, fd2.c_str());
    HardDiskSlotInfo hd;
    ASSERT_TRUE(emu_harddisk_get_info(0, &hd));
    EXPECT_TRUE(hd.attached);
    EXPECT_FALSE(hd.queued);  // the reset took the queued disk in
    EXPECT_STREQ(hd.image_path, disk.c_str());
    EXPECT_EQ(hd.sector_count, 20u * 1024 * 1024 / 512);
    EXPECT_EQ(config_harddisk.Recent[0], disk);
    EXPECT_TRUE(emu_core->powered);

    // A file that is no image is refused and leaves the drive empty.
    std::string junk = Path("junk.img");
    WriteWhole(junk, "not a disk");
    EXPECT_FALSE(emu_floppy_insert(1, junk.c_str(), false, false));
    emu_floppy_get_drive_info(1, b);
    EXPECT_TRUE(b.present);  // the drive keeps its disk
    EXPECT_STREQ(b.image_path, fd2.c_str());
    EXPECT_FALSE(emu_floppy_insert(1, Path("missing.img").c_str(), false, false));
}

TEST_F(FrontTest, ScreenshotIsPngOfTheScreen) {
    config_harddisk.Default = 3;  // no default disk: nothing names the capture
    ASSERT_TRUE(emu_power_on());
    EmuVideoInfo info;
    emu_get_video_info(info);
    ASSERT_GT(info.screen_width, 0);
    for (int i = 0; i < info.screen_width * info.screen_height; ++i) emu_frame_buffer[i] = 0x00123456u + (uint32_t)i;
    std::string written;
    ASSERT_TRUE(gui_action_screenshot(Path("shot").c_str(), &written));
    EXPECT_EQ(written, Path("shot.png"));
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(written.c_str(), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, info.screen_width);
    EXPECT_EQ(h, info.screen_height);
    for (int i : {0, 1, w * h - 1}) {
        uint32_t p = 0x00123456u + (uint32_t)i;
        EXPECT_EQ(pixels[i * 4 + 0], (uint8_t)(p >> 16));
        EXPECT_EQ(pixels[i * 4 + 1], (uint8_t)(p >> 8));
        EXPECT_EQ(pixels[i * 4 + 2], (uint8_t)p);
        EXPECT_EQ(pixels[i * 4 + 3], 255);
    }
    stbi_image_free(pixels);

    // Without a path the name comes from the capture rules.
    ASSERT_TRUE(gui_action_screenshot(nullptr, &written));
    EXPECT_EQ(written.rfind(std::string(config_default_screenshots_path) + "Korvane - ", 0), 0u) << written;
    EXPECT_TRUE(std::filesystem::exists(written));
    EXPECT_FALSE(gui_action_screenshot(Path("no/such/folder/x.png").c_str()));
}

TEST_F(FrontTest, SaveStateSlotReplacesOnlyOnSuccess) {
    EXPECT_FALSE(emu_save_state_slot(1));  // not powered
    config_harddisk.Default = 3;           // no default disk: the state files take the machine's name
    ASSERT_TRUE(emu_power_on());
    // A state carries a screenshot of the last shown frame.
    emu_core->paused = 0;
    for (int i = 0; i < 3; ++i) emu_update();
    std::string path;
    ASSERT_TRUE(emu_state_file_path(3, path));
    EXPECT_EQ(path, std::string(config_default_save_states_path) + "PC.state3");

    ASSERT_TRUE(emu_save_state_slot(3));
    SaveStateTrailer t{};
    ASSERT_TRUE(emu_read_state_trailer(path, t));
    EXPECT_EQ(t.magic, kStateMagic);
    EXPECT_EQ(t.version, kStateVersion);
    EXPECT_EQ(emu_slot_infos[2].trailer.magic, kStateMagic);
    EXPECT_EQ(emu_slot_infos[2].width, static_cast<uint32_t>(t.screenshot_width));
    EXPECT_NE(emu_slot_infos[2].pixels, nullptr);
    EXPECT_EQ(emu_slot_infos[0].trailer.magic, 0u);
    std::string before = ReadWhole(path);

    // A save that cannot complete (the disk fills up) keeps the slot's old
    // file and leaves no temporary beside it.
    {
        FileSizeLimit full(4096);
        EXPECT_FALSE(emu_save_state_slot(3));
    }
    EXPECT_EQ(ReadWhole(path), before);
    for (const auto& e : std::filesystem::directory_iterator(config_default_save_states_path))
        EXPECT_EQ(e.path().filename().string(), "PC.state3");

    // A damaged file is no slot.
    WriteWhole(path, before.substr(0, before.size() - 10));
    EXPECT_FALSE(emu_read_state_trailer(path, t));
    emu_update_save_slot_infos();
    EXPECT_EQ(emu_slot_infos[2].trailer.magic, 0u);
}

TEST_F(FrontTest, SaveFolderAndNames) {
    std::string floppy = Path("Games/doom.img");
    std::filesystem::create_directories(Path("Games"));
    WriteWhole(floppy, std::string(1474560, '\0'));
    ASSERT_TRUE(emu_floppy_insert(0, floppy.c_str(), false, false));
    EXPECT_EQ(emu_get_capture_name(false), "doom");
    config_emulator.SaveStatesDirOption = 1;
    std::string path;
    ASSERT_TRUE(emu_state_file_path(2, path));
    EXPECT_EQ(path, Path("Games/doom.state2"));
    config_emulator.SaveFilesDirOption = 1;
    EXPECT_EQ(emu_get_save_files_folder(1, floppy.c_str()), Path("Games"));
    EXPECT_EQ(emu_get_save_files_folder(2, floppy.c_str()), std::string(config_default_save_files_path) + "CMOS");
    std::string temp_media = std::string(config_temp_path) + "x.img";
    EXPECT_EQ(emu_get_save_files_folder(1, temp_media.c_str()), std::string(config_default_save_files_path) + "Disks");
}

TEST_F(FrontTest, VideoInfoAndFrameRateWithoutCore) {
    emu_destroy();
    EmuVideoInfo info;
    emu_get_video_info(info);
    EXPECT_EQ(info.screen_width, 640);
    EXPECT_EQ(info.screen_height, 400);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_DOUBLE_EQ(emu_get_frame_rate(), 60.0);
    EXPECT_FALSE(emu_power_on());
    InstallDesktopServices();
    ASSERT_TRUE(emu_init());
}

// Captures what the front logs while `body` runs.
template <typename F>
std::string LoggedBy(F body) {
    log_quiet = false;
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    log_quiet = true;
    return out;
}

TEST_F(FrontTest, LoadingASlotBringsTheMachineBack) {
    EXPECT_FALSE(emu_load_state_slot(1));  // not powered
    ASSERT_TRUE(emu_power_on());
    emu_core->paused = 0;
    for (int i = 0; i < 3; ++i) emu_update();
    ASSERT_NE(CoreDevices(emu_core).memory->ram, nullptr);
    uint8_t* ram = CoreDevices(emu_core).memory->ram;
    const uint32_t kAt = 0x7000;
    std::memcpy(ram + kAt, "SAVED", 5);
    config_emulator.SaveSlot = 1;
    gui_action_save_state(nullptr);
    std::string path;
    ASSERT_TRUE(emu_state_file_path(2, path));
    ASSERT_TRUE(std::filesystem::exists(path));

    std::memcpy(ram + kAt, "LATER", 5);
    emu_core->DebugSetRunState(EmuDebugRunState::kRunning);
    uint32_t restarts = emu_restart_count;
    std::string log = LoggedBy([] { gui_action_load_state(nullptr); });
    EXPECT_NE(log.find("State loaded from slot 2"), std::string::npos) << log;
    EXPECT_EQ(std::memcmp(CoreDevices(emu_core).memory->ram + kAt, "SAVED", 5), 0);
    EXPECT_EQ(emu_restart_count, restarts + 1);
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);  // the debugger's view starts again
    EXPECT_TRUE(emu_core->debugger.stopped_event);
    // Same screen size: the state's screenshot is shown, not a stale frame.
    EXPECT_FALSE(emu_frame_stale);

    // A state file by path, and the command line's file form.
    std::string file = Path("named.state");
    ASSERT_TRUE(emu_core->SaveStateToFile(file.c_str(), -1));
    std::memcpy(CoreDevices(emu_core).memory->ram + kAt, "OTHER", 5);
    log = LoggedBy([&] { gui_action_load_state(file.c_str()); });
    EXPECT_NE(log.find("State loaded - " + file), std::string::npos) << log;
    EXPECT_EQ(std::memcmp(CoreDevices(emu_core).memory->ram + kAt, "SAVED", 5), 0);
}

TEST_F(FrontTest, FailedLoadsLeaveTheMachineAsItWas) {
    ASSERT_TRUE(emu_power_on());
    emu_core->paused = 0;
    for (int i = 0; i < 3; ++i) emu_update();
    const uint32_t kAt = 0x7000;
    std::memcpy(CoreDevices(emu_core).memory->ram + kAt, "SAVED", 5);
    ASSERT_TRUE(emu_save_state_slot(3));
    std::string path;
    ASSERT_TRUE(emu_state_file_path(3, path));
    std::string good = ReadWhole(path);
    std::memcpy(CoreDevices(emu_core).memory->ram + kAt, "LATER", 5);

    struct Case {
        const char* what;
        std::string bytes;  // empty: no file at all
    };
    const Case cases[] = {
        {"missing", ""},
        {"truncated", good.substr(0, good.size() - 10)},
        {"body cut, trailer kept", good.substr(0, 64) + good.substr(good.size() - 200)},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        if (std::string(c.what) != "missing") WriteWhole(path, c.bytes);
        uint32_t restarts = emu_restart_count;
        std::string log = LoggedBy([] { gui_action_load_state_slot(3); });
        EXPECT_NE(log.find("Unable to load state from slot 3"), std::string::npos) << log;
        EXPECT_EQ(std::memcmp(CoreDevices(emu_core).memory->ram + kAt, "LATER", 5), 0);
        EXPECT_EQ(emu_restart_count, restarts);
        EXPECT_TRUE(emu_core->powered);
    }
    // The machine still runs frames after the refusals.
    uint64_t frames = emu_frame_count;
    emu_update();
    EXPECT_GT(emu_frame_count, frames);

    std::string log = LoggedBy([&] { gui_action_load_state(Path("nowhere.state").c_str()); });
    EXPECT_NE(log.find("Unable to load state - " + Path("nowhere.state")), std::string::npos) << log;
    EXPECT_EQ(std::memcmp(CoreDevices(emu_core).memory->ram + kAt, "LATER", 5), 0);
}

// A disk that comes back with a state is not the front's image any more:
// it is kept read-only so that nothing writes it over another file.
TEST_F(FrontTest, AFloppyFromAStateIsWriteProtected) {
    std::string image = Path("disk.img");
    WriteWhole(image, std::string(1474560, '\x5A'));
    ASSERT_TRUE(emu_power_on());
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
    // Slot names follow the medium, so a named file carries the state here.
    std::string state = Path("with_disk.state");
    ASSERT_TRUE(emu_core->SaveStateToFile(state.c_str(), -1));
    // The same disk still in the drive: the front keeps knowing it.
    ASSERT_TRUE(emu_load_state_file(state.c_str()));
    FloppyDriveInfo info;
    ASSERT_TRUE(emu_floppy_get_drive_info(0, info));
    EXPECT_EQ(std::string(info.image_path), image);
    EXPECT_EQ(info.read_only_source, 0);

    ASSERT_TRUE(emu_floppy_eject(0, true));
    ASSERT_TRUE(emu_load_state_file(state.c_str()));
    ASSERT_TRUE(emu_floppy_get_drive_info(0, info));
    EXPECT_EQ(info.present, 1);
    EXPECT_EQ(info.read_only_source, 1);
    EXPECT_EQ(info.write_protected, 1);
    EXPECT_EQ(info.image_path[0], 0);
    EXPECT_FALSE(emu_floppy_set_write_protect(0, false));
}

TEST_F(FrontTest, AStateLoadDoesNotReplayOldProgramEvents) {
    ASSERT_TRUE(emu_power_on());
    GuestPort& port = *CoreDevices(emu_core).guest_port;
    std::strcpy(port.name, "GAME.EXE");
    port.PushEvent(GuestPort::kLoaded);
    std::string log = LoggedBy([] { emu_program_take_events(); });
    EXPECT_NE(log.find("Program loaded: GAME.EXE"), std::string::npos) << log;
    ASSERT_TRUE(emu_save_state_slot(1));
    port.PushEvent(GuestPort::kExited);
    emu_program_take_events();
    ASSERT_TRUE(emu_load_state_slot(1));
    // The load took the port's count; nothing from before it is logged again.
    log = LoggedBy([] { emu_program_take_events(); });
    EXPECT_EQ(log.find("Program"), std::string::npos) << log;
}

// With --exit-on-exit the program's exit ends the run with its code; without
// it, or outside run mode, the exit is only logged.
TEST_F(FrontTest, ProgramExitEndsARunOnlyWhenAsked) {
    ASSERT_TRUE(emu_power_on());
    GuestPort& port = *CoreDevices(emu_core).guest_port;
    struct Case {
        bool development, exit_on_exit, finished;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        RunProgramOptions run;
        run.development = c.development;
        run.exit_on_exit = c.exit_on_exit;
        emu_set_run_options(run);
        port.exit_code = 7;
        port.PushEvent(GuestPort::kExited);
        emu_program_take_events();
        EXPECT_EQ(emu_program_module().run_finished, c.finished) << c.development << c.exit_on_exit;
        EXPECT_EQ(emu_program_module().run_exit_code, c.finished ? 7 : 0);
    }
    emu_set_run_options(RunProgramOptions());
}

// The front installs the GDB target as the program-event listener. The
// listener hears every handled event in order, whatever its kind, and only
// after the program status has taken it; events that fell out of the ring
// are not heard.
struct HeardEvent {
    int kind;
    int state;
};
std::vector<HeardEvent> heard_events;
void RecordProgramEvent(void* context, int kind) {
    ProgramStatus status;
    emu_get_program_status(status);
    heard_events.push_back({kind, status.state});
    EXPECT_EQ(context, &heard_events);
}

TEST_F(FrontTest, ProgramEventsReachTheListenerAfterTheStatus) {
    EXPECT_EQ(emu_program_event_callback, &emu_gdb_program_event);
    ASSERT_NE(gdb_target_module().target, nullptr);
    EXPECT_EQ(emu_program_module().event_context, gdb_target_module().target);
    ASSERT_TRUE(emu_power_on());
    GuestPort& port = *CoreDevices(emu_core).guest_port;
    std::strcpy(port.name, "GAME.EXE");
    const EmuProgramEventCallback installed = emu_program_event_callback;
    void* const installed_context = emu_program_module().event_context;
    emu_program_event_callback = RecordProgramEvent;
    emu_program_module().event_context = &heard_events;
    heard_events.clear();

    port.PushEvent(GuestPort::kLoaded);
    port.PushEvent(GuestPort::kBased);
    port.PushEvent(9);  // a kind the front does not know
    port.PushEvent(GuestPort::kExited);
    emu_program_take_events();
    ASSERT_EQ(heard_events.size(), 4u);
    const HeardEvent expected[] = {{1, 1}, {2, 1}, {9, 1}, {3, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(heard_events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(heard_events[i].state, expected[i].state) << i;
    }

    // Twenty events between two frames: the newest sixteen, once each.
    heard_events.clear();
    for (int i = 0; i < 20; ++i) port.PushEvent(i < 4 ? GuestPort::kLoaded : GuestPort::kBased);
    emu_program_take_events();
    emu_program_take_events();
    ASSERT_EQ(heard_events.size(), 16u);
    for (const HeardEvent& e : heard_events) EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(emu_program_event_serial, port.event_count);

    emu_program_event_callback = installed;
    emu_program_module().event_context = installed_context;

    // The front's end takes the listener away with the target.
    emu_destroy();
    EXPECT_EQ(emu_program_event_callback, nullptr);
    EXPECT_EQ(emu_program_module().event_context, nullptr);
    InstallDesktopServices();
    ASSERT_TRUE(emu_init());
}

TEST_F(FrontTest, GuestProgramNamesReachTheLogClean) {
    ASSERT_TRUE(emu_power_on());
    Cpu& cpu = *CoreDevices(emu_core).cpu;
    GuestPort& port = *CoreDevices(emu_core).guest_port;
    port.tool_ports_enabled = 1;
    // The guest tool reports a program whose name (DS:SI) carries a CSI
    // sequence, both as the 8-bit form and after an ESC.
    const uint32_t kName = 0x6000;
    const char name[] =
        "EVIL\x9B"
        "2J\x1B[31mRED.EXE";
    std::memcpy(CoreDevices(emu_core).memory->ram + kName, name, sizeof name);
    cpu.seg[3].base = 0;
    cpu.seg[3].limit = 0xFFFF;
    cpu.regs[6] = kName;       // SI
    cpu.regs[1] = 0x12340100;  // CX: entry CS:IP
    cpu.regs[3] = 0x0ABC;      // BX: PSP
    BusAccessContext access{};
    CoreDevices(emu_core).io->Out(0x520, 1, &access);
    ASSERT_EQ(port.state, 1);
    std::string log = LoggedBy([] { emu_program_take_events(); });
    EXPECT_NE(log.find("Program loaded: EVIL?2J?[31mRED.EXE, PSP 0ABC, entry 1234:0100"), std::string::npos) << log;
    for (char c : log) {
        unsigned char u = (unsigned char)c;
        EXPECT_TRUE(u == '\n' || (u >= 0x20 && u < 0x7F)) << "byte " << (int)u;
    }
}

}  // namespace

namespace {

class CmosTest : public FrontTest {};

TEST_F(CmosTest, FilesFollowTheModel) {
    config_machine.Model = 2;
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    std::string dx2, p90;
    ASSERT_TRUE(emu_cmos_file_path(2, dx2));
    ASSERT_TRUE(emu_cmos_file_path(6, p90));
    EXPECT_EQ(dx2, std::string(config_default_save_files_path) + "CMOS/486dx2_66.cmos");

    // Only the clock's time registers changed: nothing is written.
    emu_save_cmos();  // the configured machine's CMOS as it stands now
    std::filesystem::remove(dx2);
    CoreDevices(emu_core).rtc->cmos[0] ^= 0x11;
    emu_power_off();
    EXPECT_FALSE(std::filesystem::exists(dx2));

    ASSERT_TRUE(emu_power_on());
    CoreDevices(emu_core).rtc->cmos[0x60] = 0x5A;  // a setup byte
    config_machine.Model = 6;
    emu_apply_machine_config();
    emu_reset();  // saves the old model's CMOS, loads the new one's
    std::string file = ReadWhole(dx2);
    ASSERT_EQ(file.size(), 132u);
    EXPECT_EQ(file.substr(0, 4), std::string("KC\x01\x00", 4));
    EXPECT_EQ((uint8_t)file[4 + 0x60], 0x5A);
    EXPECT_EQ(emu_cmos_model, 6);
    EXPECT_NE(CoreDevices(emu_core).rtc->cmos[0x60], 0x5A);

    config_machine.Model = 2;
    emu_apply_machine_config();
    emu_reset();
    EXPECT_EQ(CoreDevices(emu_core).rtc->cmos[0x60], 0x5A);

    // A 132-byte file without its "KC" mark is refused.
    std::string bad(132, '\0');
    bad[4 + 0x61] = 0x33;
    WriteWhole(p90, bad);
    config_machine.Model = 6;
    emu_apply_machine_config();
    emu_reset();
    EXPECT_NE(CoreDevices(emu_core).rtc->cmos[0x61], 0x33);
}

}  // namespace

namespace {

TEST_F(FrontTest, ActionsRespectTheirConditions) {
    config_emulator.StartPaused = true;
    gui_action_power_off();  // nothing to power off
    EXPECT_FALSE(emu_core->powered);
    gui_action_power_on();
    EXPECT_TRUE(emu_core->powered);
    EXPECT_TRUE(emu_core->paused);  // start paused, debugger off
    gui_action_toggle_pause();
    EXPECT_FALSE(emu_core->paused);
    uint32_t restarts = emu_restart_count;
    gui_action_power_on();  // already powered: nothing happens
    EXPECT_EQ(emu_restart_count, restarts);
    gui_action_reset();
    EXPECT_EQ(emu_restart_count, restarts + 1);
    EXPECT_TRUE(emu_core->paused);

    config_emulator.SaveSlot = 4;
    gui_action_save_state(nullptr);
    std::string path;
    ASSERT_TRUE(emu_state_file_path(5, path));
    EXPECT_TRUE(std::filesystem::exists(path));
    gui_action_save_state(Path("mine.state").c_str());
    SaveStateTrailer t{};
    EXPECT_TRUE(emu_read_state_trailer(Path("mine.state"), t));

    gui_action_power_off();
    EXPECT_FALSE(emu_core->powered);
    config_emulator.StartPaused = false;
}

// The machine notice after power-on and reset: only when the configuration
// check had something to say, as a warning carrying its messages.
TEST_F(FrontTest, MachineNoticeTellsWhatTheCheckChanged) {
    gui_notifications_clear();
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(gui_notification_count(), 0);  // a configuration that fits says nothing
    emu_power_off();

    const ConfigMachine saved = config_machine;
    config_machine.Video = 5;  // a PCI card in a machine without PCI slots
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    ASSERT_EQ(gui_notification_count(), 1);
    const GuiNotification& n = gui_notification(0);
    EXPECT_EQ(n.kind, kNotifyWarning);
    EXPECT_STREQ(n.key, "machine");
    EXPECT_EQ(std::string(n.title).rfind("486DX2-66, ", 0), 0u) << n.title;
    EXPECT_NE(std::string(n.message).find("This machine has no PCI slot"), std::string::npos) << n.message;
    gui_notifications_clear();
    emu_reset();
    EXPECT_EQ(gui_notification_count(), 1);  // said again at the reset
    emu_power_off();

    // A CGA has its video BIOS and nothing to warn of.
    config_machine.Video = 0;
    emu_apply_machine_config();
    gui_notifications_clear();
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(gui_notification_count(), 0);
    emu_power_off();
    config_machine = saved;
    emu_apply_machine_config();
}

// The switches: fast forward takes the audio sync with it, key mapping needs
// a machine, a CD eject without a disc says nothing; each notice replaces
// its own earlier one.
TEST_F(FrontTest, SwitchActionsAndTheirNotices) {
    gui_notifications_clear();
    config_audio.Sync = true;
    config_emulator.ffwd = true;
    gui_action_toggle_fast_forward();
    EXPECT_FALSE(config_audio.Sync);
    config_emulator.ffwd = false;
    gui_action_toggle_fast_forward();
    EXPECT_TRUE(config_audio.Sync);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Fast forward off");

    gui_notifications_clear();
    const bool mapping = emu_key_map_module().map.mapping_on;
    gui_action_toggle_key_mapping();  // no machine: nothing
    EXPECT_EQ(emu_key_map_module().map.mapping_on, mapping);
    gui_action_eject_cdrom();  // no disc: nothing
    EXPECT_EQ(gui_notification_count(), 0);

    ASSERT_TRUE(emu_power_on());
    gui_action_toggle_key_mapping();
    EXPECT_NE(emu_key_map_module().map.mapping_on, mapping);
    gui_action_toggle_key_mapping();
    EXPECT_EQ(emu_key_map_module().map.mapping_on, mapping);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, mapping ? "Key mapping on" : "Key mapping off");
    gui_action_toggle_pause();
    ASSERT_EQ(gui_notification_count(), 2);
    EXPECT_STREQ(gui_notification(1).title, "Paused");
    gui_action_toggle_pause();
    ASSERT_EQ(gui_notification_count(), 2);
    EXPECT_STREQ(gui_notification(1).title, "Resumed");
    emu_power_off();
}

}  // namespace

namespace {

TEST_F(FrontTest, MediaJobBlocksTheMachineUntilFinished) {
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    ASSERT_TRUE(emu_media_job_start(kMediaJobWork, nullptr, [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ran = true;
    }));
    EXPECT_EQ(emu_media_loading, 1);
    EXPECT_FALSE(emu_media_job_start(kMediaJobWork, nullptr, [] {}));  // one job at a time
    EXPECT_FALSE(emu_power_on());                                      // refused while loading
    EXPECT_EQ(emu_media_job_finish(), -1);
    release = true;
    for (int i = 0; i < 30000 && emu_media_loading != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(emu_media_job_finish(), 1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(emu_media_loading, 0);
    EXPECT_TRUE(emu_power_on());

    // Without a media loader a file load fails and frees the machine again.
    ASSERT_TRUE(emu_media_job_start(kMediaJobFile, "game.iso", nullptr));
    for (int i = 0; i < 30000 && emu_media_loading != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(emu_media_job_finish(), 0);
}

}  // namespace
