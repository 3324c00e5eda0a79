// The save-state format is the order and the widths of the blocks: this pins
// the size of every block of a freshly powered machine of every model, so a
// field that moves between blocks, changes width or appears in one direction
// only shows up here.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "audio/cd_audio_player.h"
#include "audio/sound_system.h"
#include "cpu/cpu.h"
#include "cpu/x87/fpu.h"
#include "devices/dma.h"
#include "devices/floppy_controller.h"
#include "devices/fw_cfg.h"
#include "devices/guest_port.h"
#include "devices/ide_controller.h"
#include "devices/keyboard.h"
#include "devices/keyboard_controller.h"
#include "devices/pci_bus.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "devices/host_input.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "devices/joystick.h"
#include "devices/mouse.h"
#include "devices/parallel_port.h"
#include "devices/serial_ports.h"
#include "machine/save_state.h"
#include "base/state_stream.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

using Block = void (*)(KorvaneCore&, StateStream&);

struct NamedBlock {
    const char* name;
    Block serialize;
};

// The body in the order of the file, after the configuration and the media
// identity.
const NamedBlock kBody[] = {
    {"clock", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).scheduler->SerializeState(s); }},
    {"ram", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).memory->SerializeState(s); }},
    {"cpu", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).cpu->SerializeState(s); }},
    {"sound", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).sound->SerializeState(s); }},
    {"host input", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).host_input->SerializeState(s); }},
    {"pic", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).pic->SerializeState(s); }},
    {"pit", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).pit->SerializeState(s); }},
    {"dma", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).dma->SerializeState(s); }},
    {"board", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).board->SerializeState(s); }},
    {"rtc", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).rtc->SerializeState(s); }},
    {"fw_cfg", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).fw_cfg->SerializeState(s); }},
    {"keyboard", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).keyboard->SerializeState(s); }},
    {"mouse", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).mouse->SerializeState(s); }},
    {"kbc", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).kbc->SerializeState(s); }},
    {"serial", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).serial->SerializeState(s); }},
    {"parallel", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).parallel->SerializeState(s); }},
    {"joystick", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).joystick->SerializeState(s); }},
    {"video", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).video->SerializeState(s); }},
    {"floppy", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).floppy->SerializeState(s, true); }},
    {"ide", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).ide->SerializeState(s); }},
    {"cd audio", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).cd_audio->SerializeState(s); }},
    {"x87", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).fpu->SerializeState(s); }},
    {"guest port", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).guest_port->SerializeState(s); }},
    {"pci", [](KorvaneCore& k, StateStream& s) { CoreDevices(k).pci->SerializeState(s); }},
};
constexpr size_t kBlockCount = sizeof kBody / sizeof kBody[0];

size_t BlockSize(Block serialize, KorvaneCore& core) {
    std::ostringstream out;
    StateStream s = StateStream::ForSave(&out);
    serialize(core, s);
    return out.str().size();
}

std::unique_ptr<KorvaneCore> FreshMachine(int model) {
    auto core = std::make_unique<KorvaneCore>();
    core->machine_settings[kSetModel] = model;
    core->CheckConfiguration();
    core->CreateDevices();
    core->PowerOn();
    core->SetPowered(true);
    return core;
}

// Bytes per block, in the order of kBody. The processor block grows with the
// cache tags of the 486 and the Pentium registers; the board block holds the
// shadow page states of the PCI chipsets; the GD5446 adds its PCI registers.
// The sound block holds the MIDI router's 64 KB SysEx log (and, on a machine
// with the UltraSound, its 1 MB of sample memory).
// clang-format off
const size_t kExpected[kMachineModelCount][kBlockCount] = {
    {24, 8388608, 7209, 79659, 47, 36, 208, 134, 18, 170, 6, 370, 67, 69, 202, 2, 41, 2106497, 528, 98788, 54, 100, 259, 775},
    {24, 8388608, 7209, 79659, 47, 36, 208, 134, 18, 170, 6, 370, 67, 69, 202, 2, 41, 2106497, 528, 98788, 54, 100, 259, 775},
    {24, 8388608, 7209, 79659, 47, 36, 208, 134, 18, 170, 6, 370, 67, 69, 202, 2, 41, 2106497, 528, 98788, 54, 100, 259, 775},
    {24, 8388608, 7209, 79659, 47, 36, 208, 134, 18, 170, 6, 370, 67, 69, 202, 2, 41, 2106497, 528, 98788, 54, 100, 259, 775},
    {24, 8388608, 9257, 79659, 47, 36, 208, 134, 18, 170, 6, 370, 67, 69, 202, 2, 41, 2106497, 528, 98788, 54, 100, 259, 775},
    {24, 16777216, 9445, 79659, 47, 36, 208, 134, 82, 170, 6, 370, 67, 69, 202, 2, 41, 2106503, 528, 98788, 54, 100, 259, 775},
    {24, 16777216, 9445, 79659, 47, 36, 208, 134, 82, 170, 6, 370, 67, 69, 202, 2, 41, 2106503, 528, 98788, 54, 100, 259, 775},
    {24, 16777216, 9445, 79659, 47, 36, 208, 134, 82, 170, 6, 370, 67, 69, 202, 2, 41, 2106503, 528, 98788, 54, 100, 259, 775},
    {24, 16777216, 9445, 79659, 47, 36, 208, 134, 82, 170, 6, 370, 67, 69, 202, 2, 41, 2106503, 528, 98788, 54, 100, 259, 775},
    {24, 16777216, 9445, 79659, 47, 36, 208, 134, 82, 170, 6, 370, 67, 69, 202, 2, 41, 2106503, 528, 98788, 54, 100, 259, 775},
};
// clang-format on

// Each block's size is pinned, and the blocks with the configuration, the
// media identity and the trailer make up the whole state: nothing is written
// that is not one of the listed blocks (the PCI block only on PCI models).
TEST(SaveStateBlocks, EveryBlockOfAFreshMachineOfEveryModel) {
    for (int model = 0; model < kMachineModelCount; ++model) {
        SCOPED_TRACE(model);
        auto core = FreshMachine(model);
        const bool pci = (kMachineModels[model].slots & kSlotPci) != 0;
        size_t total = 45 + 99;  // configuration and media identity
        for (size_t b = 0; b < kBlockCount; ++b) {
            const size_t size = BlockSize(kBody[b].serialize, *core);
            EXPECT_EQ(size, kExpected[model][b]) << kBody[b].name;
            if (b + 1 < kBlockCount || pci) total += size;
        }
        std::ostringstream out;
        uint64_t whole = 0;
        ASSERT_TRUE(core->SaveState(out, &whole, false, true));
        EXPECT_EQ(whole, total + kStateTrailerSize);
    }
}

}  // namespace
