/*
 * Checks how settings, overrides and facts about the disks become a machine configuration, and
 * which messages and marks come with it. The Check helper starts from the defaults, is changed
 * through Set, Override or its inputs, and fills config and check in Run, so changes must come
 * before Run. Most tests compare those results with fixed values, and the restart test compares
 * the configurations of two finished runs. The model tables and ResolveVideoCard are also called
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine_model.h"

namespace {

// Runs a check from default settings with the given changes.
struct Check {
    // The inputs refer to these two arrays from construction on, which is how Run sees later Set
    // and Override calls. A copied Check would still refer to the arrays of the one it was copied
    // from, so each is used in place.
    int32_t settings[kMachineSettingCount];
    int32_t overrides[kMachineSettingCount];
    ConfigurationInputs in;
    MachineConfig config;
    ConfigurationCheck check;
    Check() {
        for (int i = 0; i < kMachineSettingCount; ++i) {
            settings[i] = kMachineSettingDefaults[i];
            // -1 means no override. 0 can't serve for that, because it is a value a test may
            // override with, as for the turbo switch.
            overrides[i] = -1;
        }
        in.settings = settings;
        in.overrides = overrides;
    }
    Check& Set(int key, int32_t v) {
        settings[key] = v;
        return *this;
    }
    Check& Override(int key, int32_t v) {
        overrides[key] = v;
        return *this;
    }
    Check& Run() {
        CheckMachineConfiguration(in, &config, &check);
        return *this;
    }
    // Copying into strings lets a whole list be compared with ==, which checks the number and
    // order of messages as well as their text.
    std::vector<std::string> Messages() const {
        std::vector<std::string> m;
        for (int i = 0; i < check.message_count; ++i) m.emplace_back(check.messages[i]);
        return m;
    }
};

using Msgs = std::vector<std::string>;

TEST(MachineModels, TablesHoldTheModels) {
    EXPECT_STREQ(kMachineModels[0].name, "386SX-20");
    // Model 0 has a 24-bit address bus, so its mask ends at 16 MB, while model 7 uses all 32 bits.
    EXPECT_EQ(ModelAddressMask(0), 0x00FFFFFFu);
    EXPECT_EQ(ModelAddressMask(7), 0xFFFFFFFFu);
    EXPECT_EQ(FindModelById("pentium_166"), 8);
    EXPECT_EQ(FindModelById("486dx2_66"), 2);
    EXPECT_EQ(FindModelById("z80"), -1);
    // A model row holds an index into the table of processor kinds, so the multiplier is found in
    // two steps and not by the model number.
    EXPECT_EQ(kCpuKinds[kMachineModels[4].cpu_kind].multiplier, 3);
}

TEST(MachineConfiguration, ChecksAndMessages) {
    // A model number outside the table, too high or negative, falls back to model 2 with a
    // message, and the rest is then worked out for that model.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int32_t>> settings, overrides;
        int model;
        // An amount the model can't take moves up to the next one it can, 12 to 16 or 3 to 4, and
        // one above the largest drops to the largest, 256 to 16. A changed override gives a
        // message, but a rounded setting gives none. A RAM setting of 0 lets the model choose: 16
        // MB for model 6, 8 MB for model 3.
        uint32_t ram_mb;
        // A card that needs a missing slot becomes card 3 with a message, even on a 486 whose
        // automatic choice is card 4. The automatic choice itself gives 3, 4 or 5 by model and
        // stays silent.
        int video;
        // The network card covers 32 ports, which explains the port clashes: 0x320 to 0x33F takes
        // in 0x330, and 0x360 to 0x37F takes in both 0x376 and 0x378. Clashes count only while
        // both sides are present, so turning off the MPU-401 or the network card leaves the list
        // empty.
        Msgs messages;
    } cases[] = {
        {"unknown model", {{kSetModel, 12}}, {}, 2, 8, 4, {"Unknown model, the 486DX2-66 runs"}},
        {"negative model", {{kSetModel, -3}}, {}, 2, 8, 4, {"Unknown model, the 486DX2-66 runs"}},
        {"RAM override not taken",
         {{kSetModel, 0}},
         {{kSetRam, 12}},
         0,
         16,
         3,
         {"The 386SX-20 takes no 12 MB, it has 16 MB"}},
        {"RAM override too large",
         {{kSetModel, 0}},
         {{kSetRam, 256}},
         0,
         16,
         3,
         {"The 386SX-20 takes no 256 MB, it has 16 MB"}},
        // 4096 MB would be 0 after the shift into bytes; it must be treated as too large.
        {"RAM override 4096 MB",
         {{kSetModel, 5}},
         {{kSetRam, 4096}},
         5,
         128,
         5,
         {"The Pentium 75 takes no 4096 MB, it has 128 MB"}},
        {"RAM override huge",
         {{kSetModel, 2}},
         {{kSetRam, 0x7FFFFFFF}},
         2,
         64,
         4,
         {"The 486DX2-66 takes no 2147483647 MB, it has 64 MB"}},
        {"RAM override taken", {{kSetModel, 2}}, {{kSetRam, 32}}, 2, 32, 4, {}},
        {"RAM 0 on a Pentium", {{kSetModel, 6}, {kSetRam, 0}}, {}, 6, 16, 5, {}},
        {"RAM 0 on a 486", {{kSetModel, 3}, {kSetRam, 0}}, {}, 3, 8, 4, {}},
        {"RAM setting 3 rounds up", {{kSetModel, 2}, {kSetRam, 3}}, {}, 2, 4, 4, {}},
        {"PCI card on a 486", {{kSetModel, 2}, {kSetVideo, 5}}, {}, 2, 8, 3, {"This machine has no PCI slot"}},
        {"VL card on a 386", {{kSetModel, 1}, {kSetVideo, 4}}, {}, 1, 8, 3, {"This machine has no VL-Bus slot"}},
        {"best card on a 386", {{kSetModel, 0}}, {}, 0, 8, 3, {}},
        {"best card on a Pentium", {{kSetModel, 9}}, {}, 9, 8, 5, {}},
        {"Voodoo on a 486",
         {{kSetModel, 2}, {kSetVoodoo, 1}},
         {},
         2,
         8,
         4,
         {"This machine has no PCI slot for the 3dfx Voodoo"}},
        {"network IRQ with the SB16",
         {{kSetNetworkCard, 1}, {kSetNetworkIrq, 5}},
         {},
         2,
         8,
         4,
         {"The network card shares IRQ 5 with the sound card"}},
        {"network IRQ with the UltraSound",
         {{kSetNetworkCard, 1}, {kSetNetworkIrq, 5}, {kSetSoundCard, 1}, {kSetGus, 1}},
         {},
         2,
         8,
         4,
         {"The network card shares IRQ 5 with the UltraSound"}},
        {"network port with the MPU-401",
         {{kSetNetworkCard, 1}, {kSetNetworkPort, 0x320}},
         {},
         2,
         8,
         4,
         {"The network card at 320h shares 330h with the MPU-401"}},
        {"network port without the MPU-401",
         {{kSetNetworkCard, 1}, {kSetNetworkPort, 0x320}, {kSetMpu401, 0}},
         {},
         2,
         8,
         4,
         {}},
        {"network port 360h and IRQ 15",
         {{kSetNetworkCard, 1}, {kSetNetworkPort, 0x360}, {kSetNetworkIrq, 15}},
         {},
         2,
         8,
         4,
         {"The network card at 360h shares 376h with IDE and 378h with LPT1",
          "The network card shares IRQ 15 with IDE"}},
        {"network IRQ 9",
         {{kSetNetworkCard, 1}, {kSetNetworkIrq, 9}},
         {},
         2,
         8,
         4,
         {"The network card shares IRQ 9 with video and the MPU-401"}},
        {"network IRQ 12 with the PS/2 mouse",
         {{kSetNetworkCard, 1}, {kSetNetworkIrq, 12}},
         {},
         2,
         8,
         4,
         {"The network card shares IRQ 12 with the PS/2 mouse"}},
        {"network card off", {{kSetNetworkIrq, 5}}, {}, 2, 8, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Check for each case keeps the settings of one case out of the next.
        Check k;
        for (auto [key, v] : c.settings) k.Set(key, v);
        for (auto [key, v] : c.overrides) k.Override(key, v);
        k.Run();
        EXPECT_EQ(k.config.model, c.model);
        EXPECT_EQ(k.config.ram_bytes, c.ram_mb << 20);
        EXPECT_EQ(k.config.video_card, c.video);
        EXPECT_EQ(k.Messages(), c.messages);
    }
}

TEST(MachineConfiguration, MarksAndNormalisation) {
    Check k;
    // Mark 1 means that the override decided the value, as for turbo. Mark 2 means that it was
    // given but decided nothing: a speed of 0 leaves the clock at 66 MHz, and the FPU is there in
    // any case.
    k.Override(kSetCpuSpeed, 0).Override(kSetFpu, 1).Override(kSetTurbo, 0).Run();
    EXPECT_EQ(k.check.cpu_speed_overridden, 2);  // no clock given at all
    EXPECT_EQ(k.check.fpu_overridden, 2);        // built into the 486DX2
    EXPECT_EQ(k.check.turbo_overridden, 1);
    EXPECT_EQ(k.config.cpu_clock, 66000000u);
    EXPECT_EQ(k.config.turbo, 0u);
    EXPECT_EQ(k.config.fpu_present, 1);

    Check s;
    // FPU 0 and speed 25 are valid here and are kept. The other values are not accepted and get
    // replaced, and not by simple clamping: network IRQ 6 becomes 10 and mouse 7 becomes 1.
    s.Set(kSetModel, 3)
        .Set(kSetFpu, 0)
        .Set(kSetSoundIrq, 9)
        .Set(kSetSoundDma, 2)
        .Set(kSetNetworkPort, 0x310)
        .Set(kSetNetworkIrq, 6)
        .Set(kSetMouse, 7)
        .Set(kSetCdromDrive, 9)
        .Set(kSetCom1Link, 5)
        .Set(kSetCpuSpeed, 25)
        .Run();
    EXPECT_EQ(s.config.fpu_present, 0);  // socket left empty
    EXPECT_EQ(s.config.sound_irq, 5);
    EXPECT_EQ(s.config.sound_dma, 1);
    EXPECT_EQ(s.config.network_port, 0x300);
    EXPECT_EQ(s.config.network_irq, 10);
    EXPECT_EQ(s.config.mouse, 1);
    EXPECT_EQ(s.config.cdrom_drive, 3);
    EXPECT_EQ(s.config.com1_link, 0);
    EXPECT_EQ(s.config.cpu_clock, 25000000u);
    EXPECT_EQ(s.config.cpu_kind, static_cast<uint32_t>(kCpu486SX));
    // The speed came from a setting and not from an override, so the mark stays 0 although the
    // clock did change.
    EXPECT_EQ(s.check.cpu_speed_overridden, 0);

    // Drive timing follows the game's overrides when left automatic.
    Check g;
    g.in.overrides_from_game = true;
    g.Run();
    EXPECT_EQ(g.config.drive_timing, 1);
    // Floppy types come from the disks unless set.
    Check f;
    // Each drive is decided on its own: A takes type 2 from its disk, while the explicit setting
    // of 3 wins for B.
    f.in.floppy_cmos_type[0] = 2;
    f.Set(kSetFloppyTypeB, 3).Run();
    EXPECT_EQ(f.config.floppy_type_a, 2);
    EXPECT_EQ(f.config.floppy_type_b, 3);
}

TEST(MachineConfiguration, WhatNeedsARestart) {
    Check a, b;
    a.Run();
    // Sound card, video card, turbo and mouse may all change together without a restart. RAM size
    // and the presence of a hard disk, tried below, each need one on their own.
    b.Set(kSetSoundCard, 1).Set(kSetVideo, 2).Set(kSetTurbo, 0).Set(kSetMouse, 2).Run();
    EXPECT_FALSE(MachineConfigNeedsRestart(a.config, b.config));
    Check c;
    c.Set(kSetRam, 16).Run();
    EXPECT_TRUE(MachineConfigNeedsRestart(a.config, c.config));
    Check d;
    d.in.hard_disk_present = true;
    d.Run();
    EXPECT_TRUE(MachineConfigNeedsRestart(a.config, d.config));
}

TEST(MachineConfiguration, ResolveVideoCard) {
    struct Case {
        // A request of -1 or an unknown number such as 99 picks the best card for the model. A
        // card whose slot is missing becomes 3, and a card that fits is kept even when a better
        // one exists, as 0 on model 7.
        int model, requested, expected;
    } cases[] = {{0, -1, 3}, {2, -1, 4}, {5, -1, 5}, {5, 99, 5}, {1, 5, 3}, {1, 4, 3}, {3, 4, 4}, {7, 0, 0}, {0, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ResolveVideoCard(c.model, c.requested), c.expected) << c.model << "/" << c.requested;
}

}  // namespace
