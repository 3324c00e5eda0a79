// Guest programs whose hot loops are compiled and then changed under the
// compiled blocks: rewritten in place by the program (immediate, opcode,
// ModRM, the top bits of a one-byte register instruction), overwritten by
// the floppy controller's DMA, or left as they are while the memory behind
// their addresses changes (a page remapped, the A20 gate closed). Started
// from C: under FreeDOS with the recompiler on; the programs check every
// result themselves and report on port 0xE9.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "devices/floppy_controller.h"
#include "disk_tools.h"
#include "dos_prompt.h"
#include "base/embedded_files.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";

// Boots FreeDOS on the model with the recompiler on and the program on C:,
// runs it until it reports "<name> OK" or "<name> FAIL" on port 0xE9 and
// hands the machine and that output to check. The boot floppy is writable.
void RunProgram(int model, const char* file, const std::string& name,
                const std::function<void(BootMachine&, const std::string&)>& check) {
    const std::vector<uint8_t> floppy = ReadWholeFile(kFreeDosImage);
    ASSERT_EQ(floppy.size(), 1474560u) << kFreeDosImage;
    const EmbeddedFile* program = FindEmbeddedFile(file);
    ASSERT_NE(program, nullptr) << file << " is not built into the program";
    SCOPED_TRACE(kMachineModels[model].name);
    TempFolder tmp;
    ASSERT_FALSE(tmp.path().empty());
    FatDisk disk;
    ASSERT_TRUE(disk.Create(tmp.path() + "/c.img",
                            {{file, std::vector<uint8_t>(program->data, program->data + program->size)}}))
        << disk.error;
    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(model, -1, &floppy));
    ASSERT_TRUE(m.core().AttachHardDisk(0, disk.path().c_str(), false, nullptr));
    m.core().PowerOn();
    ASSERT_TRUE(m.core().SetDynarec(true));
    CoreDevices(m.core()).floppy->disks[0].write_protected = 0;
    ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 900), 0) << m.Screen();

    const size_t from = m.GuestConsole().size();
    std::string command = "C:\\" + std::string(file);
    command.resize(command.size() - 4);  // without ".COM"
    Type(m, command + "\n");
    const auto verdict = [&] {
        const std::string out = m.GuestConsole().substr(from);
        return out.find(name + " OK") != std::string::npos || out.find(name + " FAIL") != std::string::npos;
    };
    ASSERT_GT(m.RunUntil(verdict, 600), 0) << m.GuestConsole().substr(from);
    const std::string out = m.GuestConsole().substr(from);
    EXPECT_NE(out.find(name + " OK"), std::string::npos) << out;
    check(m, out);
}

TEST(DynarecGuest, CodeChangedUnderCompiledBlocksRunsAsChanged) {
    for (int model : {2, 5}) {  // 486DX2-66 and Pentium 75, each with its own timing
        RunProgram(model, "SMCTEST.COM", "SMC", [](BootMachine& m, const std::string&) {
            const Dynarec& d = *CoreDevices(m.core()).cpu->dynarec;
            EXPECT_GT(d.block_runs, 0u);
            EXPECT_GE(d.invalidations, 6u) << "each change met the compiled loop";
        });
        if (HasFatalFailure()) return;
    }
}

// The most host pages compiled blocks were made from for one linear address
// in [from, to): two or more when the memory behind an address changed and
// its new code was compiled as well.
uint32_t MostPagesBehindOneAddress(const Dynarec& d, uint32_t from, uint32_t to) {
    std::map<uint32_t, std::set<const uint8_t*>> pages;
    for (uint32_t i = 0; i < d.block_count; ++i) {
        const DynarecBlock& b = d.blocks[i];
        if (b.status == Dynarec::kCompiled && b.linear >= from && b.linear < to) pages[b.linear].insert(b.guest_ptr);
    }
    size_t most = 0;
    for (const auto& [linear, ptrs] : pages) most = std::max(most, ptrs.size());
    return uint32_t(most);
}

// A loop's address keeps its bytes while the memory behind it changes: its
// page remapped to another page and back, and the A20 gate closed under an
// address above 1 MB and opened again (guest/tests/aliastst.asm checks each
// result itself). Blocks are made for the new memory rather than the old
// code run.
TEST(DynarecGuest, CodeBehindARemappedPageOrTheA20WrapRunsAsMapped) {
    for (int model : {2, 5}) {
        RunProgram(model, "ALIASTST.COM", "ALIAS", [](BootMachine& m, const std::string&) {
            const Dynarec& d = *CoreDevices(m.core()).cpu->dynarec;
            EXPECT_GE(MostPagesBehindOneAddress(d, 0x300000, 0x301000), 2u) << "the remapped page";
            EXPECT_GE(MostPagesBehindOneAddress(d, 0x100000, 0x200000), 2u) << "the A20 wrap";
        });
        if (HasFatalFailure()) return;
    }
}

}  // namespace
