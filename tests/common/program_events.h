// Program events as the guest tool reports them through the guest port,
// taken by the front at once: a program loaded at a PSP, then the 32-bit
// base it reports once it has set itself up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/guest_port.h"
#include "front/emu.h"

inline void ReportProgramLoaded(GuestPort& port, const char* dos_path, uint16_t psp) {
    std::snprintf(port.name, sizeof port.name, "%s", dos_path);
    port.psp = port.entry_cs = psp;  // a .COM program: entry in its PSP's segment
    port.entry_ip = 0x100;
    port.base = uint32_t(psp) * 16;
    port.PushEvent(GuestPort::kLoaded);
    emu_program_take_events();
}

inline void ReportProgramBase(GuestPort& port, uint32_t base) {
    port.base = base;
    port.bits = 32;
    port.PushEvent(GuestPort::kBased);
    emu_program_take_events();
}

inline void ReportProgramExit(GuestPort& port) {
    port.exit_code = 0;
    port.exit_type = 0;
    port.PushEvent(GuestPort::kExited);
    emu_program_take_events();
}

// A symbol file with one segment-relative name (from the load segment) and
// one plain one (from the program's base).
inline std::string WriteProgramMap(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return std::string();
    std::fputs("0000:0100 Entry\n00000020 Finish\n", f);
    std::fclose(f);
    return path;
}
