/*
 * Builds a core from the settings, powers it on and steps it frame by frame, while the readers
 * turn guest memory and the debug rings into text that tests can search. Start must succeed before
 * anything else is called, since the other methods use the core it creates.
 */
#include "boot_machine.h"

#include <fstream>
#include <iterator>

#include "devices/floppy_controller.h"
#include "devices/guest_port.h"
#include "bus/memory_bus.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

// Once the ring has wrapped, the oldest character sits at start, not at index 0. Reading count
// characters from there, modulo the ring size, restores the order of writing.
std::string RingText(const BiosDebugConsole& c) {
    std::string text;
    text.reserve(c.count);
    for (uint32_t i = 0; i < c.count; ++i)
        text += static_cast<char>(c.text[(c.start + i) % BiosDebugConsole::kRingSize]);
    return text;
}

}  // namespace

bool BootMachine::Start(int model, int video, const std::vector<uint8_t>* floppy) {
    core_ = std::make_unique<KorvaneCore>();
    KorvaneCore& c = *core_;
    c.machine_settings[kSetModel] = model;
    c.machine_settings[kSetVideo] = video;
    c.machine_settings[kSetDriveTiming] = fast_drives ? 1 : 0;
    if (ram_mb > 0) c.machine_settings[kSetRam] = ram_mb;
    c.port_e9_enabled = 1;
    // The settings have to be in place before this point, as the devices are created next; media
    // goes in after that and before power-on.
    c.CheckConfiguration();
    c.CreateDevices();
    if (floppy &&
        !CoreDevices(c).floppy->disks[0].Insert(floppy->data(), floppy->size(), !floppy_writable, 0, 0, nullptr, 0))
        return false;
    if (!hard_disk.empty() && !c.AttachHardDisk(0, hard_disk.c_str(), false, nullptr)) return false;
    if (!cd_image.empty()) {
        if (!c.InsertCdRom(cd_image.c_str(), nullptr)) return false;
        c.SetBootDevice(4);
    }
    c.PowerOn();
    c.powered = 1;
    frame_.assign(static_cast<size_t>(kVideoMaxFrameWidth) * kVideoMaxFrameHeight, 0);  // the largest frame
    frames_run_ = 0;
    return true;
}

void BootMachine::Run(int frames) {
    for (int i = 0; i < frames; ++i) {
        core_->RunFrame(frame_.data(), nullptr, nullptr, true);
        ++frames_run_;
    }
}

int BootMachine::RunUntil(const std::function<bool()>& done, int max_frames) {
    // The condition is tested only after a frame, so one that already holds still costs a frame
    // and returns 1.
    for (int i = 1; i <= max_frames; ++i) {
        Run(1);
        if (done()) return i;
    }
    return -1;
}

std::string BootMachine::DebugConsole() const {
    return CoreDevices(core_).bios_debug_console ? RingText(*CoreDevices(core_).bios_debug_console) : std::string();
}

std::string BootMachine::GuestConsole() const {
    return CoreDevices(core_).guest_port ? RingText(CoreDevices(core_).guest_port->console) : std::string();
}

std::string BootMachine::Screen() const {
    std::string text;
    for (uint32_t row = 0; row < 25; ++row) {
        std::string line;
        for (uint32_t col = 0; col < 80; ++col) {
            uint8_t ch = 0;
            // A text cell is two bytes, character then attribute, so row 1 begins at 0xB80A0. Only
            // the character is read.
            CoreDevices(core_).memory->PeekByte(0xB8000 + (row * 80 + col) * 2, &ch);
            line += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : ' ';
        }
        // On a blank row the search gives npos, and adding 1 wraps it to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        text += '\n';
    }
    return text;
}

void BootMachine::TypeKey(int code) {
    core_->OnPcKey(code, true);
    // The frame gives the guest time to see the press before the release arrives.
    Run(1);
    core_->OnPcKey(code, false);
    Run(1);
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::vector<uint8_t> FloppyWithBootSector(const unsigned char* sector, size_t size) {
    // 80 tracks, 2 sides, 18 sectors of 512 bytes. Data longer than that is cut.
    std::vector<uint8_t> image(1474560, 0);
    std::copy(sector, sector + std::min<size_t>(size, image.size()), image.begin());
    return image;
}

std::vector<uint8_t> ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
