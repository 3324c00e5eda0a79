// The storage viewers: the CD position and IDE choices as plain functions;
// then every storage window drawn headless with and without its device and
// with no machine, leaving the saved state as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/cd_audio_player.h"
#include "cdrom/cdrom_image.h"
#include "debug/debug_storage.h"
#include "devices/atapi_cdrom.h"
#include "devices/ide_controller.h"
#include "drive/floppy_disk.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_storage.h"
#include "headless_fixture.h"
#include "debug/memory/debug_memory.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"
#include "machine/save_state.h"

namespace {

// ---- CD position -----------------------------------------------------------

class TableImage : public CdRomImage {
public:
    bool Load(const char*, bool) override { return true; }
    // The read and preload methods fail and touch nothing, so whatever the tests get from this
    // image comes from the fields they set themselves, current_lba and the track table.
    bool ReadSector(uint32_t, uint8_t*) override { return false; }
    bool ReadSamples(uint32_t, uint32_t, int16_t*, uint32_t) override { return false; }
    bool PreloadDisc() override { return false; }
    bool PreloadTrack(int, uint32_t) override { return false; }
};

// Each source holds a different number: 100 and 110 for the players, 200 for the present drive's
// head, 300 for the image. The result therefore tells which source was chosen. The 999 of the idle
// player and the 77 of the absent drive must not come back in any case.
TEST(DebugCdrom, PositionRulesAndMsfText) {
    TableImage image;
    image.current_lba = 300;
    AtapiCdRom drive;
    drive.present = 1;
    drive.head_lba = 200;
    AtapiCdRom absent;
    absent.head_lba = 77;
    // A player's state is 1 while playing and 2 while paused, and both let its position win over
    // the drive's head. The idle one keeps its default state, so only its position is set.
    CdAudioPlayer paused, playing, idle;
    paused.state = 2;
    paused.current_lba = 100;
    playing.state = 1;
    playing.current_lba = 110;
    idle.current_lba = 999;
    const struct {
        const char* name;
        const CdAudioPlayer* player;
        const AtapiCdRom* drive;
        bool loading;
        // The expected order is an active player, then a present drive, then the image. While a
        // disc is loading the image is skipped, so an absent drive gives 0 then, although the
        // image holds 300.
        uint32_t want;
    } cases[] = {
        {"paused player wins over the head", &paused, &drive, false, 100},
        {"playing player", &playing, &drive, false, 110},
        {"idle player: the head", &idle, &drive, false, 200},
        {"absent drive: the image", &idle, &absent, false, 300},
        {"no drive: the image", nullptr, nullptr, false, 300},
        {"loading: the image is not read", nullptr, &absent, true, 0},
        {"loading with a drive", nullptr, &drive, true, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_cdrom_position_of(c.player, c.drive, &image, c.loading), c.want) << c.name;
    // With no player, drive or image the position is 0, and none of the null pointers may be
    // followed.
    EXPECT_EQ(debug_cdrom_position_of(nullptr, nullptr, nullptr, false), 0u);

    // A one-track data disc of 1000 sectors from LBA 0.
    const struct {
        // A frame count split at 75 frames a second and 60 seconds a minute: 1149 is 15 * 75 + 24,
        // hence 00:15:24. The function adds no lead-in of its own, so the rows that want the
        // 150-frame offset add it here. In the last row the minute count is 256, which wraps to 00
        // and leaves the one second of the extra 75 frames.
        uint32_t x;
        const char* text;
    } msf[] = {{0 + 150, "00:02:00"},
               {999 + 150, "00:15:24"},
               {1000, "00:13:25"},
               {999 + 151, "00:15:25"},
               {4500u * 256 + 75, "00:01:00"}};
    for (const auto& m : msf) {
        char text[16];
        debug_cdrom_msf_text(m.x, text);
        EXPECT_STREQ(text, m.text) << m.x;
    }

    // The current track: a position in a pregap belongs to the track after it.
    image.tracks.resize(2);
    // Both ends of a track are inclusive: 999 is still in track 0 and 1999 in track 1, while 2000
    // is past the last track and gives -1. Sectors 1000 to 1149 are the pregap of track 1.
    image.tracks[0].start_lba = 0;
    image.tracks[0].end_lba = 999;
    image.tracks[1].start_lba = 1150;
    image.tracks[1].end_lba = 1999;
    image.tracks[1].has_pregap = true;
    image.tracks[1].pregap_start_lba = 1000;
    const struct {
        uint32_t lba;
        int track;
    } tracks[] = {{0, 0}, {999, 0}, {1000, 1}, {1149, 1}, {1150, 1}, {1999, 1}, {2000, -1}};
    for (const auto& t : tracks) EXPECT_EQ(image.FindTrackIndex(t.lba, true), t.track) << t.lba;
}

TEST(DebugCdrom, DriveNames) {
    const struct {
        // Positions count master before slave and primary before secondary. A number past the last
        // one, such as 7, reads as the secondary slave, and -1 stands for no position.
        int position;
        const char* name;
    } positions[] = {{-1, "None"},           {0, "Primary Master"}, {1, "Primary Slave"}, {2, "Secondary Master"},
                     {3, "Secondary Slave"}, {7, "Secondary Slave"}};
    for (const auto& p : positions) EXPECT_STREQ(debug_cdrom_position_name(p.position), p.name);
    const struct {
        // A code outside the audio status values, here 0x00, must read INVALID, which is a
        // different answer from the valid status NONE at 0x15.
        uint8_t status;
        const char* name;
    } statuses[] = {{0x11, "PLAYING"}, {0x12, "PAUSED"}, {0x13, "COMPLETED"},
                    {0x14, "ERROR"},   {0x15, "NONE"},   {0x00, "INVALID"}};
    for (const auto& s : statuses) EXPECT_STREQ(debug_cdrom_audio_status_name(s.status), s.name);
    EXPECT_STREQ(debug_cdrom_player_state_name(0), "IDLE");
    EXPECT_STREQ(debug_cdrom_player_state_name(2), "PAUSED");
}

// A position is channel * 2 + selected device, so device 1 of channel 1 is 3. The same numbering
// puts a CD-ROM drive at position 3 on channel 1, which is why channel 0 has no device here.
TEST(DebugIde, SelectionChannelsAndTranslation) {
    IdeController ide;
    ide.selected[1] = 1;
    EXPECT_EQ(debug_ide_selected_position(ide, 0), 0);
    EXPECT_EQ(debug_ide_selected_position(ide, 1), 3);
    ide.cdrom_position = 3;
    ide.cdrom.present = 1;
    EXPECT_FALSE(debug_ide_channel_has_device(ide, 0));
    EXPECT_TRUE(debug_ide_channel_has_device(ide, 1));
    // channel_enable is a bit mask with the primary channel in bit 0 and the secondary in bit 1. A
    // channel that is off counts as having no device even though the drive is still present.
    ide.channel_enable = 1;  // the secondary channel is off
    EXPECT_FALSE(debug_ide_channel_has_device(ide, 1));
    // The limit is inclusive: 1024 still does without LBA and 1025 is the first value that needs
    // it.
    EXPECT_FALSE(debug_ide_needs_lba(1024));
    EXPECT_TRUE(debug_ide_needs_lba(1025));
}

// ---- The windows, headless ---------------------------------------------------

class GuiDebugStorage : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_theme_ = config_emulator.Theme;
        // An ImGui usage error is then recorded in the context instead of stopping the program in
        // an assert, and the tests look for it through ErrorFirst at their end.
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
    }
    void TearDown() override {
        // The window flags, the configuration and the selected sector are globals that outlive the
        // fixture, so they are put back here, or the next test would start with this one's windows
        // open.
        config_debug.Debug = config_debug.CDROMTOC = config_debug.CDROMDrive = config_debug.FloppyDrives = false;
        config_debug.DiskViewer = config_debug.IDE = config_debug.IDEDisks = false;
        config_machine = saved_machine_;
        config_emulator.Theme = saved_theme_;
        gui_debug_disk_viewer_selected() = -1;
        GuiTest::TearDown();
    }
    // The argument is the configuration's drive setting, which is one more than the IDE position:
    // 0 means no drive, 3 gives position 2 (secondary master) and 4 gives position 3. The settings
    // must be applied before power-on. The helper returns void because ASSERT_TRUE leaves through
    // a plain return.
    void PowerOn(int cdrom_drive) {
        config_machine.Model = 2;
        config_machine.RAM = 4;
        config_machine.CDROMDrive = cdrom_drive;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
    }
    // One frame with every storage window, each in its own window as the
    // host begins it; the text drawn is kept.
    std::string Draw() {
        // Functions and titles are paired by index, so both arrays must keep the same order, and
        // the loop bound of 6 must follow their length.
        static void (*const kWindows[])() = {gui_debug_window_cdrom_toc,     gui_debug_window_cdrom_drive,
                                             gui_debug_window_floppy_drives, gui_debug_window_disk_viewer,
                                             gui_debug_window_ide,           gui_debug_window_ide_disks};
        static const char* const kTitles[] = {"CD-ROM TOC",  "CD-ROM Drive", "Floppy Drives",
                                              "Disk Viewer", "IDE",          "IDE Disks"};
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        std::string text;
        for (int i = 0; i < 6; ++i) {
            ImGui::SetNextWindowSize(ImVec2(900, 700));
            if (ImGui::Begin(kTitles[i])) {
                ImGui::LogToBuffer();
                kWindows[i]();
                // The text has to be copied before LogFinish, which empties the log buffer.
                text += ImGui::GetCurrentContext()->LogBuffer.c_str();
                ImGui::LogFinish();
            }
            // ImGui wants End for each Begin, even when Begin returned false and nothing was
            // drawn.
            ImGui::End();
        }
        ImGui::Render();
        return text;
    }
    // The text one drawing function writes, in a window of its own.
    std::string TextOf(const std::function<void()>& draw) {
        ImGui::NewFrame();
        std::string text;
        if (ImGui::Begin("Storage test")) {
            ImGui::LogToBuffer();
            draw();
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
        }
        ImGui::End();
        ImGui::Render();
        return text;
    }
    // The saved state without its trailer, which stamps the wall-clock time
    // (two states taken across a second's turn differ there alone).
    std::string State() {
        std::ostringstream out;
        uint64_t size = 0;
        // EXPECT is used because this method returns a string, and a fatal assertion needs a void
        // function.
        EXPECT_TRUE(emu_core->SaveState(out, &size, false, true));
        std::string bytes = out.str();
        EXPECT_GT(bytes.size(), sizeof(SaveStateTrailer));
        bytes.resize(bytes.size() - sizeof(SaveStateTrailer));
        return bytes;
    }
    ConfigMachine saved_machine_;
    int saved_theme_ = 1;
};

bool Has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

TEST_F(GuiDebugStorage, EveryWindowDrawsWithAndWithoutItsDevices) {
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        SCOPED_TRACE(theme);
        KorvaneCore* core = emu_core;
        // A null emu_core stands for having no machine. The pointer is put back straight after the
        // drawing because the rest of the loop works on the same machine.
        emu_core = nullptr;
        std::string none = Draw();
        emu_core = core;
        EXPECT_TRUE(Has(none, "NO DISC"));
        EXPECT_TRUE(Has(none, "NOT PRESENT"));

        PowerOn(0);  // no CD-ROM drive
        emu_power_off();
        Draw();  // off
        ASSERT_TRUE(emu_power_on());
        for (int i = 0; i < 3; ++i) emu_update();
        std::string text = Draw();
        EXPECT_TRUE(Has(text, "NO CD-ROM DRIVE"));
        EXPECT_TRUE(Has(text, "None"));
        EXPECT_TRUE(Has(text, "82077 (03F0-03F7)"));
        EXPECT_TRUE(Has(text, "PRIMARY 1F0"));

        PowerOn(3);  // secondary master
        for (int i = 0; i < 3; ++i) emu_update();
        text = Draw();
        EXPECT_FALSE(Has(text, "NO CD-ROM DRIVE"));
        EXPECT_TRUE(Has(text, "Secondary Master"));
        EXPECT_TRUE(Has(text, "ID 2 MASTER"));
        EXPECT_TRUE(Has(text, "CD-ROM"));

        // A machine with one floppy drive.
        const uint32_t drives = emu_core->running_config.floppy_drives;
        // The running configuration is altered for this one drawing and restored before the check,
        // so a failed expectation can't leave the machine with a single drive.
        emu_core->running_config.floppy_drives = 1;
        text = Draw();
        emu_core->running_config.floppy_drives = drives;
        EXPECT_TRUE(Has(text, "NOT PRESENT"));

        // The machine is stopped so that it can't advance between the two saved states; a
        // difference then comes from the drawing. It is released again for the next theme.
        emu_debug_break();
        const std::string before = State();
        Draw();
        Draw();
        EXPECT_EQ(State(), before) << "drawing the storage windows changed the machine";
        emu_debug_continue();
    }
    // ErrorFirst starts out true and ImGui clears it when it reports its first error, so true
    // means that there was none.
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

TEST_F(GuiDebugStorage, HostRowsAreBuilt) {
    // The pointer to a window's flag in ConfigDebug also serves as the key under which the host
    // looks the window up.
    for (bool ConfigDebug::*flag : {&ConfigDebug::CDROMTOC, &ConfigDebug::CDROMDrive, &ConfigDebug::FloppyDrives,
                                    &ConfigDebug::DiskViewer, &ConfigDebug::IDE, &ConfigDebug::IDEDisks})
        EXPECT_TRUE(gui_debug_window_built(flag));
    PowerOn(3);
    config_debug.Debug = config_debug.CDROMTOC = config_debug.CDROMDrive = config_debug.FloppyDrives = true;
    config_debug.DiskViewer = config_debug.IDE = config_debug.IDEDisks = true;
    config_debug.DiskViewerCylinder = 81;
    Frame();
    Frame();
    for (const char* title : {"CD-ROM TOC", "CD-ROM Drive", "Floppy Drives", "Disk Viewer", "IDE", "IDE Disks"})
        EXPECT_NE(Window(title), nullptr) << title;
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// The IDE window's cells for the edge cases of its channels.
TEST_F(GuiDebugStorage, IdeCellsFollowTheSelectedDevice) {
    PowerOn(4);  // the CD-ROM drive at the secondary slave, no disk beside it
    IdeController& ide = *CoreDevices(emu_core).ide;
    ASSERT_EQ(ide.cdrom_position, 3);
    ASSERT_FALSE(ide.disks[2].HasImage());
    ide.selected[1] = 0;  // the absent master
    // Only the nIEN bit is set, yet the expected text holds SRST as well: the cell writes both
    // names whatever their bits, so the text alone doesn't show which are set.
    ide.device_control[1] = 0x02;
    EXPECT_EQ(TextOf([] { gui_debug_ide_channel_cell(1, 0); }), "ID 2 MASTER NONE");
    EXPECT_EQ(TextOf([] { gui_debug_ide_channel_cell(1, 3); }), "$02 SRST nIEN");
    // Row 3 is left out because the control register belongs to the channel and is shown even when
    // the selected device is absent; these rows have nothing to show without a device.
    for (int row : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        EXPECT_EQ(TextOf([row] { gui_debug_ide_channel_cell(1, row); }), "--") << row;

    ide.selected[1] = 1;  // the CD-ROM drive with ILLEGAL REQUEST and ABRT
    // In an ATAPI error register the high four bits are the sense key, here 5, and bit 2 is ABRT,
    // which gives 0x54.
    ide.cdrom.error = 0x54;
    ide.cdrom.packet[0] = 0x43;
    ide.cdrom.interrupt_reason = 0x03;
    ide.cdrom.ata_command = 0xA0;
    const struct {
        int row;
        const char* text;
    } cd_rows[] = {{0, "ID 3 SLAVE CD-ROM"}, {2, "$54 MCR ABRT EOM ILI KEY 5"},
                   {4, "$03 IO COD"},        {8, "$A0 PACKET"},
                   {9, "$43 READ TOC"},      {13, "DRQ IRQ15"}};
    for (const auto& r : cd_rows) EXPECT_EQ(TextOf([&r] { gui_debug_ide_channel_cell(1, r.row); }), r.text) << r.row;

    // A disabled channel shows no control register even with a device on it.
    ide.channel_enable = 1;
    EXPECT_EQ(TextOf([] { gui_debug_ide_channel_cell(1, 3); }), "--");
    ide.channel_enable = 3;

    // The IDE Disks rows: the CD-ROM position reads CD-ROM and six dashes,
    // the empty position beside it seven.
    const std::string rows = TextOf([] {
        if (ImGui::BeginTable("disks", 8)) {
            for (int p = 2; p < 4; ++p) gui_debug_ide_disk_row(p);
            ImGui::EndTable();
        }
    });
    EXPECT_NE(rows.find("CD-ROM"), std::string::npos) << rows;
    size_t dashes = 0;
    // The search moves on by two characters so that dashes aren't counted twice: four in a row
    // count as two cells.
    for (size_t at = rows.find("--"); at != std::string::npos; at = rows.find("--", at + 2)) ++dashes;
    EXPECT_EQ(dashes, 13u) << rows;
}

// The CD-ROM Drive window reads the drive's fields as they stand.
TEST_F(GuiDebugStorage, CdromDriveShowsAttentionPacketAndTray) {
    PowerOn(3);
    AtapiCdRom& cd = CoreDevices(emu_core).ide->cdrom;
    // A pending unit attention is shown as its own key/ASC/ASCQ triple, 06/28/00, apart from the
    // sense data set below, which must still read $5 and $24/$00.
    cd.unit_attention = 0x28;
    cd.tray_open = 1;
    cd.sense_key = 5;
    cd.asc = 0x24;
    const uint8_t packet[12] = {0x43, 0x02, 0, 0, 0, 0, 0x01, 0, 0x0C, 0x40, 0, 0};
    std::memcpy(cd.packet, packet, sizeof packet);
    const std::string text = TextOf(gui_debug_window_cdrom_drive);
    for (const char* want : {"Secondary Master", "PENDING 06/28/00", "NOT READY", "OPEN", "$43 READ TOC",
                             "43 02 00 00 00 00 01 00 0C 40 00 00", "$5 ILLEGAL REQUEST", "$24/$00", "IDLE"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// A 1.44 MB disk in drive 0: its geometry in the Floppy Drives window, its
// first sector in the Disk Viewer, and the jump into the memory workspace.
TEST_F(GuiDebugStorage, FloppyWindowsShowTheInsertedDisk) {
    PowerOn(3);
    const std::string image = Path("disk.img");
    // 80 cylinders * 2 heads * 18 sectors * 512 bytes is 1474560. The F6 filler is what the
    // viewer's hex dump is later searched for.
    WriteWhole(image, std::string(1474560, '\xF6'));
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
    std::string text = TextOf(gui_debug_window_floppy_drives);
    EXPECT_NE(text.find("80x2x18 1440K"), std::string::npos) << text;
    EXPECT_NE(text.find("disk.img"), std::string::npos) << text;

    config_debug.DiskViewerDrive = 0;
    config_debug.DiskViewerCylinder = 90;  // brought back to 81
    config_debug.DiskViewerHead = 0;
    gui_debug_disk_viewer_selected() = -1;
    text = TextOf(gui_debug_window_disk_viewer);
    // Drawing the viewer writes the corrected cylinder back into the configuration, so it has to
    // be set again before sector 0 of cylinder 0 can be looked at.
    EXPECT_EQ(config_debug.DiskViewerCylinder, 81);
    config_debug.DiskViewerCylinder = 0;
    gui_debug_disk_viewer_selected() = 0;
    text = TextOf(gui_debug_window_disk_viewer);
    EXPECT_NE(text.find("OK"), std::string::npos) << text;
    EXPECT_NE(text.find("F6 F6 F6"), std::string::npos) << text;

    FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
    ASSERT_EQ(emu_core->FloppyDiskView(0)->GetTrackSectors(0, sectors), 18);
    const uint32_t data = sectors[0].offset + 16;
    MemoryView& view = gui_debug_memory_views[gui_debug_memory_current_view];
    const bool was_open = view.open;
    view.open = false;  // a closed view ignores the jump; the workspace still opens
    const MemoryAddress before = view.address;
    config_debug.Memory = false;
    debug_disk_viewer_open_in_memory(0, data);
    EXPECT_TRUE(config_debug.Memory);
    EXPECT_EQ(view.address.space, before.space);
    view.open = true;
    // Follow is switched on first so that the check below proves the jump turns it off.
    view.follow = true;
    debug_disk_viewer_open_in_memory(0, data);
    EXPECT_FALSE(view.follow);
    EXPECT_EQ(view.address.space, MemorySpace::kRegion);
    EXPECT_EQ(view.address.region_id, kSourceFloppyImage);
    EXPECT_EQ(view.anchor, data);
    view.open = was_open;
    config_debug.Memory = false;
    ASSERT_TRUE(emu_floppy_eject(0, true));
}

}  // namespace
