#pragma once
// A FreeDOS machine (by default the 486DX2-66 with its Sound Blaster 16) booted from the
// FreeDOS floppy to its A:\ prompt, with one embedded program on a C: disk.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/boot_machine.h"
#include "disk_tools.h"
#include "dos_prompt.h"
#include "base/embedded_files.h"
#include "base/host_files.h"

struct DosProgramMachine {
    BootMachine m;
    TempFolder tmp;
    FatDisk disk;
    int model = 2;  // the machine model to boot, set before Boot

    // `settings` are machine settings (index, value) taken before power-on.
    ::testing::AssertionResult Boot(const char* program, std::initializer_list<std::pair<int, int>> settings = {}) {
        const std::string image = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
        std::vector<uint8_t> floppy = ReadWholeFile(image.c_str());
        if (floppy.size() != 1474560u) return ::testing::AssertionFailure() << "missing fixture " << image;
        const EmbeddedFile* file = FindEmbeddedFile(program);
        if (!file) return ::testing::AssertionFailure() << program << " is not embedded";
        if (tmp.path().empty()) return ::testing::AssertionFailure() << "no scratch folder";
        if (!disk.Create(tmp.path() + "/c.img", {{program, std::vector<uint8_t>(file->data, file->data + file->size)}}))
            return ::testing::AssertionFailure() << disk.error;
        m.fast_drives = true;
        if (!m.Start(model, -1, &floppy)) return ::testing::AssertionFailure() << "the machine did not start";
        for (const auto& s : settings) m.core().machine_settings[s.first] = s.second;
        if (settings.size()) m.core().CheckConfiguration();
        if (!m.core().AttachHardDisk(0, disk.path().c_str(), false, nullptr))
            return ::testing::AssertionFailure() << "C: was not attached";
        m.core().PowerOn();
        if (m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 900) <= 0)
            return ::testing::AssertionFailure() << "no DOS prompt: " << m.Screen();
        return ::testing::AssertionSuccess();
    }
};
