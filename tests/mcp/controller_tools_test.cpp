// The storage controller tools (floppy controller, both IDE channels) and the
// board fields of the system status: hand-set device fields against the names
// and rules of the answers, and reads that leave the saved state as it was.

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "devices/floppy_controller.h"
#include "devices/ide_controller.h"
#include "devices/system_board.h"
#include "machine/machine_model.h"
#include "mcp/mcp_helpers.h"
#include "base/state_stream.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

class ControllerToolsTest : public ToolsTest {
protected:
    FloppyController& Fdc() { return *CoreDevices(emu_core).floppy; }
    IdeController& Ide() { return *CoreDevices(emu_core).ide; }
    std::string StateBytes() {
        std::ostringstream out;
        StateStream s = StateStream::ForSave(&out);
        CoreDevices(emu_core).floppy->SerializeState(s, true);
        CoreDevices(emu_core).ide->SerializeState(s);
        return out.str();
    }
    // A sparse raw disk of `sectors` sectors, attached at `id` for the next power-on.
    void AttachDisk(int id, uint64_t sectors) {
        const std::string path = Path("disk" + std::to_string(id) + ".hdd");
        std::ofstream(path, std::ios::binary) << "KRV";
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(sectors * 512)), 0);
        ASSERT_EQ(Call("attach_hard_disk", {{"id", id}, {"file_path", path}}).value("success", false), true);
    }
};

TEST_F(ControllerToolsTest, FdcSelectedDriveAndChangeLine) {
    // DOR: bits 0-1 the drive, bit 2 out of reset, bit 3 the DMA/IRQ gate, bits 4-7 the motors.
    struct Case {
        uint8_t dor;
        int selected;
        const char* dir;
    } cases[] = {
        {0x1C, 0, "FF"},   // motor 0 on, drive 0: its change line shows
        {0x0C, -1, "7F"},  // drive 0 selected but its motor is off
        {0x2D, 1, "FF"},   // motor 1 on, drive 1
        {0xFE, -1, "7F"},  // drive 2: beyond the rule even with every motor on
        {0xFF, -1, "7F"},  // drive 3
    };
    Fdc().drive_type[0] = Fdc().drive_type[1] = 4;
    Fdc().disk_changed[0] = Fdc().disk_changed[1] = 1;
    for (const Case& c : cases) {
        Fdc().core.dor = c.dor;
        const json a = Call("get_fdc_status");
        EXPECT_EQ(a["selected_drive"], c.selected) << std::hex << int(c.dor);
        EXPECT_EQ(a["dir"], c.dir) << std::hex << int(c.dor);
        EXPECT_EQ(a["dor"], mcp_hex(c.dor, 2));
    }
    // A drive of type none is never the selected drive.
    Fdc().core.dor = 0x2D;
    Fdc().drive_type[1] = 0;
    EXPECT_EQ(Call("get_fdc_status")["selected_drive"], -1);
}

TEST_F(ControllerToolsTest, FdcPhasesCommandsFifoAndLines) {
    FloppyControllerCore& c = Fdc().core;
    c.dor = 0x14;  // gate off
    c.phase = FloppyController::kCommand;
    c.command = 50;  // out of the table
    c.result_count = 7;
    const uint8_t held[7] = {0x20, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02};
    for (int i = 0; i < 7; ++i) c.results[i] = held[i];
    c.st0 = 0x45;  // status bits with a drive number that the result byte adds
    c.st1 = 0x04;
    c.st2 = 0x40;
    c.irq_pending = 1;
    c.data_request = 1;
    c.fifo_threshold = 15;
    c.fifo_disabled = 1;
    c.srt = 13;
    c.hut = 15;
    c.hlt = 127;
    c.sense_count = 2;
    c.sense_st0[0] = 0x20;
    c.sense_pcn[0] = 0;
    c.sense_st0[1] = 0x21;
    c.sense_pcn[1] = 40;
    c.c = 5;
    c.h = 1;
    c.r = 3;
    c.rate = 6;  // only the low two bits count
    json a = Call("get_fdc_status");
    EXPECT_EQ(a.size(), 28u) << a;
    EXPECT_EQ(a["phase"], "COMMAND");
    EXPECT_EQ(a["command"], "INVALID");
    EXPECT_EQ(a["results"], json::parse(R"(["20","00","00","05","01","03","02"])")) << "held outside the result phase";
    EXPECT_EQ(a["st0"], "40");
    EXPECT_EQ(a["st1"], "04");
    EXPECT_EQ(a["st2"], "40");
    EXPECT_EQ(a["interrupt"], false) << "DOR bit 3 clear";
    EXPECT_EQ(a["dma_request"], false);
    EXPECT_EQ(a["fifo_threshold"], 16);
    EXPECT_EQ(a["fifo_enabled"], false);
    EXPECT_EQ(a["srt"], 13);
    EXPECT_EQ(a["hut"], 15);
    EXPECT_EQ(a["hlt"], 127);
    EXPECT_EQ(a["sense_queue"], json::parse(R"([{"st0":"20","pcn":0},{"st0":"21","pcn":40}])"));
    EXPECT_EQ(a["rate"], "250 KBPS");
    EXPECT_EQ(a["cylinder"], 5);
    EXPECT_EQ(a["head"], 1);
    EXPECT_EQ(a["sector"], 3);

    // The gate open: both lines show, the DMA request only in DMA mode.
    c.dor = 0x1C;
    c.phase = FloppyController::kResult;
    c.command = FloppyController::kReadData;
    c.fifo_disabled = 0;
    c.fifo_threshold = 0;
    a = Call("get_fdc_status");
    EXPECT_EQ(a["phase"], "RESULT");
    EXPECT_EQ(a["command"], "READ DATA");
    EXPECT_EQ(a["interrupt"], true);
    EXPECT_EQ(a["dma_request"], true);
    EXPECT_EQ(a["fifo_threshold"], 1);
    EXPECT_EQ(a["fifo_enabled"], true);
    EXPECT_EQ(a["msr"], mcp_hex(Fdc().MainStatus(), 2));
    c.non_dma = 1;
    a = Call("get_fdc_status");
    EXPECT_EQ(a["dma_request"], false);
    EXPECT_EQ(a["non_dma"], true);
}

TEST_F(ControllerToolsTest, IdeChannelsListOnlyFittedDevices) {
    emu_core->machine_settings[kSetCdromDrive] = 0;  // no CD-ROM drive
    AttachDisk(0, 20480);
    ASSERT_TRUE(emu_power_on());
    json a = Call("get_ide_status");
    ASSERT_EQ(a["channels"].size(), 2u) << a;
    const json& primary = a["channels"][0];
    EXPECT_EQ(primary.size(), 8u);
    EXPECT_EQ(primary["channel"], 0);
    EXPECT_EQ(primary["irq"], 14);
    ASSERT_EQ(primary["disks"].size(), 1u) << primary;
    const json& disk = primary["disks"][0];
    EXPECT_EQ(disk.size(), 22u) << disk;
    EXPECT_EQ(disk["id"], 0);
    const AtaDisk& d = Ide().disks[0];
    EXPECT_EQ(disk["current_geometry"],
              json::object({{"cylinders", d.cylinders}, {"heads", d.heads}, {"sectors", d.sectors}}));
    EXPECT_GT(d.cylinders * d.heads * d.sectors, 0u);
    EXPECT_EQ(a["channels"][1]["irq"], 15);
    EXPECT_EQ(a["channels"][1]["disks"], json::array());

    // A CD-ROM drive without a disc is still listed, at its position.
    Ide().cdrom_position = 3;
    a = Call("get_ide_status");
    ASSERT_EQ(a["channels"][1]["disks"].size(), 1u) << a;
    const json& cd = a["channels"][1]["disks"][0];
    EXPECT_EQ(cd.size(), 18u) << cd;
    EXPECT_EQ(cd["id"], 3);
    EXPECT_EQ(cd["type"], "cdrom");
}

TEST_F(ControllerToolsTest, IdeRegistersNamesAndPhases) {
    emu_core->machine_settings[kSetCdromDrive] = 0;  // no CD-ROM drive
    AttachDisk(0, 20480);
    ASSERT_TRUE(emu_power_on());
    Ide().cdrom_position = 1;
    Ide().device_control[0] = 0x06;
    Ide().selected[0] = 1;
    AtaDisk& d = Ide().disks[0];
    AtapiCdRom& cd = Ide().cdrom;
    struct Case {
        uint8_t ata_command, ata_state, atapi_command, packet, atapi_state, status;
        const char *ata_name, *ata_phase, *atapi_name, *packet_name, *atapi_phase;
        const char* bits;
    } cases[] = {
        {0x20, 2, 0x12, 0x12, 5, 0xD9, "READ SECTORS", "DATA IN", "ATA", "INQUIRY", "DATA IN",
         R"(["bsy","drdy","dsc","drq","err"])"},
        {0x21, 13, 0xA0, 0x28, 7, 0x58, "READ SECTORS", "DATA IN", "PACKET", "READ(10)", "DATA OUT",
         R"(["drdy","dsc","drq"])"},
        {0xC4, 10, 0xA1, 0x43, 8, 0x26, "READ MULTIPLE", "RESET", "IDENTIFY PACKET", "READ TOC", "IDENTIFY", "[]"},
        {0x99, 7, 0x08, 0x99, 12, 0x41, "UNKNOWN", "COMPLETE", "DEVICE RESET", "UNKNOWN", "DIAGNOSTIC",
         R"(["drdy","err"])"},
        {0xEC, 0, 0xEC, 0xBE, 40, 0x80, "IDENTIFY", "IDLE", "IDENTIFY", "READ CD", "NONE", R"(["bsy"])"},
    };
    for (const Case& c : cases) {
        d.command = c.ata_command;
        d.state = c.ata_state;
        d.status = c.status;
        cd.ata_command = c.atapi_command;
        cd.packet[0] = c.packet;
        cd.state = c.atapi_state;
        cd.status = c.status;
        const json a = Call("get_ide_status");
        const json& ch = a["channels"][0];
        ASSERT_EQ(ch["disks"].size(), 2u) << ch;
        const json& ata = ch["disks"][0];
        const json& atapi = ch["disks"][1];
        SCOPED_TRACE(c.ata_name);
        EXPECT_EQ(ata["command_name"], c.ata_name);
        EXPECT_EQ(ata["phase"], c.ata_phase);
        EXPECT_EQ(ata["status_bits"], json::parse(c.bits));
        EXPECT_EQ(atapi["command_name"], c.atapi_name);
        EXPECT_EQ(atapi["packet"], mcp_hex(c.packet, 2));
        EXPECT_EQ(atapi["packet_name"], c.packet_name);
        EXPECT_EQ(atapi["phase"], c.atapi_phase);
        EXPECT_EQ(atapi["status_bits"], json::parse(c.bits));
    }
    cd.byte_count_low = 0x14;
    cd.byte_count_high = 0xEB;
    const json ch = Call("get_ide_status")["channels"][0];
    EXPECT_EQ(ch["control"], "06");
    EXPECT_EQ(ch["control_bits"], json::parse(R"(["srst","nien"])"));
    EXPECT_EQ(ch["selected"], 1);
    EXPECT_EQ(ch["disks"][1]["byte_count"], "EB14");
}

TEST_F(ControllerToolsTest, ReadsChangeNothing) {
    emu_core->machine_settings[kSetCdromDrive] = 3;
    AttachDisk(0, 20480);
    ASSERT_TRUE(emu_power_on());
    // Half a command in the floppy controller and a disk mid-transfer: a
    // port read would move either.
    Fdc().core.dor = 0x1C;
    Fdc().core.phase = FloppyController::kResult;
    Fdc().core.result_count = 7;
    Fdc().core.result_index = 2;
    Fdc().core.irq_pending = 1;
    Ide().disks[0].intrq = 1;
    Ide().disks[0].status = 0x58;
    const std::string before = StateBytes();
    for (const char* tool : {"get_fdc_status", "get_ide_status"}) {
        SCOPED_TRACE(tool);
        const json first = Call(tool);
        EXPECT_FALSE(first.contains("error")) << first;
        EXPECT_EQ(Call(tool), first);
    }
    EXPECT_EQ(StateBytes(), before);
}

TEST_F(ControllerToolsTest, SystemStatusResetCauseMemoryMapAndVideoBios) {
    json board = Call("get_system_status")["board"];
    EXPECT_TRUE(board["last_reset_cause"].is_null());
    EXPECT_EQ(board["cpu_resets"], 0);
    // Each cause through the way the machine raises it, then a frame to take the reset.
    struct Case {
        const char* name;
        std::function<void()> raise;
    } cases[] = {
        {"port_92", [] { emu_core->WritePort(0x92, emu_core->BoardView()->port92 | 1, 8); }},
        {"keyboard_controller", [] { emu_core->WritePort(0x64, 0xFE, 8); }},
        {"shutdown", [] { CoreDevices(emu_core).board->RequestReset(SystemBoard::kResetShutdown, 0); }},
        // Two at once: the shutdown is named first.
        {"shutdown",
         [] {
             emu_core->WritePort(0x64, 0xFE, 8);
             CoreDevices(emu_core).board->RequestReset(SystemBoard::kResetShutdown, 0);
         }},
    };
    int resets = 0;
    for (const Case& c : cases) {
        if (emu_core->BoardView()->port92 & 1) emu_core->WritePort(0x92, emu_core->BoardView()->port92 & ~1, 8);
        c.raise();
        emu_update();
        ++resets;
        board = Call("get_system_status")["board"];
        EXPECT_EQ(board["last_reset_cause"], c.name) << board;
        EXPECT_EQ(board["cpu_resets"], resets);
    }
    EXPECT_EQ(board["memory_map"], "32-bit");  // the default 486DX2-66

    // The 386SX-20 has a 24-bit address bus; an EGA machine names its own video BIOS.
    emu_core->machine_settings[kSetModel] = 0;
    emu_core->machine_settings[kSetVideo] = 1;
    ASSERT_TRUE(emu_power_on());
    const json status = Call("get_system_status");
    EXPECT_EQ(status["board"]["memory_map"], "24-bit");
    EXPECT_EQ(status["board"]["cpu_resets"], 0);
    EXPECT_EQ(status["bios"]["vga_bios"].get<std::string>().rfind("SeaVGABIOS EGA ", 0), 0u) << status["bios"];
    EXPECT_NE(status["bios"]["vga_bios_crc"], "00000000");
    EXPECT_NE(status["bios"]["system_bios"], "");
}

}  // namespace
