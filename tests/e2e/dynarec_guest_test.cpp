// A guest program whose hot loop is compiled and then changed under the
// compiled block: rewritten in place by the program (immediate, opcode,
// ModRM, the top bits of a one-byte register instruction) and overwritten by
// the floppy controller's DMA. Started from C: under FreeDOS with the
// recompiler on; the program checks every result itself and reports on
// port 0xE9.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "devices/floppy_controller.h"
#include "disk_tools.h"
#include "dos_prompt.h"
#include "embedded_files.h"
#include "machine_model.h"

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";

TEST(DynarecGuest, CodeChangedUnderCompiledBlocksRunsAsChanged) {
    const std::vector<uint8_t> floppy = ReadWholeFile(kFreeDosImage);
    ASSERT_EQ(floppy.size(), 1474560u) << kFreeDosImage;
    const EmbeddedFile* program = FindEmbeddedFile("SMCTEST.COM");
    ASSERT_NE(program, nullptr) << "SMCTEST.COM is not built into the program";
    for (int model : {2, 5}) {  // 486DX2-66 and Pentium 75, each with its own timing
        SCOPED_TRACE(kMachineModels[model].name);
        TempFolder tmp;
        ASSERT_FALSE(tmp.path().empty());
        FatDisk disk;
        ASSERT_TRUE(disk.Create(tmp.path() + "/c.img",
                                {{"SMCTEST.COM", std::vector<uint8_t>(program->data, program->data + program->size)}}))
            << disk.error;
        BootMachine m;
        m.fast_drives = true;
        ASSERT_TRUE(m.Start(model, -1, &floppy));
        ASSERT_TRUE(m.core().AttachHardDisk(0, disk.path().c_str(), false, nullptr));
        m.core().PowerOn();
        ASSERT_TRUE(m.core().SetDynarec(true));
        // The program writes a sector of the (in-memory) boot floppy.
        m.core().floppy->disks[0].write_protected = 0;
        ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 900), 0) << m.Screen();

        const size_t from = m.GuestConsole().size();
        Type(m, "C:\\SMCTEST\n");
        const auto verdict = [&] {
            const std::string out = m.GuestConsole().substr(from);
            return out.find("SMC OK") != std::string::npos || out.find("SMC FAIL") != std::string::npos;
        };
        ASSERT_GT(m.RunUntil(verdict, 600), 0) << m.GuestConsole().substr(from);
        const std::string out = m.GuestConsole().substr(from);
        EXPECT_NE(out.find("SMC OK"), std::string::npos) << out;
        const Dynarec& d = *m.core().cpu->dynarec;
        EXPECT_GT(d.block_runs, 0u);
        EXPECT_GE(d.invalidations, 6u) << "each change met the compiled loop";
    }
}

}  // namespace
