// The firmware images the program carries: present, of the sizes the machine's
// memory map and fw_cfg expect, well-formed, and built with our board support.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "machine/firmware_images.h"

namespace {

std::string_view View(const FirmwareImageData& img) {
    return std::string_view(reinterpret_cast<const char*>(img.data), img.size);
}

bool Contains(const FirmwareImageData& img, std::string_view needle) {
    return View(img).find(needle) != std::string_view::npos;
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct BuiltImage {
    const char* name;
    uint32_t size;
    bool option_rom;
    bool ours = false;  // our own video BIOS, not a SeaBIOS build
};

// The images the build makes, with the sizes the machine is laid out for.
constexpr BuiltImage kBuilt[] = {
    {"SeaBIOS", 131072, false},
    {"SeaBIOS 430FX", 131072, false},
    {"SeaVGABIOS", 35840, true},
    {"SeaVGABIOS CL-GD5428", 43520, true},
    {"SeaVGABIOS CL-GD5446", 45568, true},
    {"SeaVGABIOS EGA", 27136, true, true},
    {"SeaVGABIOS CGA", 12800, true, true},
};

TEST(FirmwareImages, EveryBuiltImageIsCarriedWithItsSize) {
    for (const BuiltImage& b : kBuilt) {
        SCOPED_TRACE(b.name);
        FirmwareImageData img = GetFirmwareImage(b.name);
        ASSERT_NE(img.data, nullptr) << "not embedded; was tools/build_firmware.sh run?";
        EXPECT_EQ(img.size, b.size);
        EXPECT_EQ(GetFirmwareImageSize(b.name), b.size);
    }
}

TEST(FirmwareImages, UnknownImagesAreAbsent) {
    struct Case {
        const char* name;
        uint32_t size;  // what the machine still expects of it
    } cases[] = {
        {"SeaBIOS 440FX", 0},
        {"seabios", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareImageData img = GetFirmwareImage(c.name);
        EXPECT_EQ(img.data, nullptr);
        EXPECT_EQ(img.size, 0u);
        EXPECT_EQ(GetFirmwareImageSize(c.name), c.size);
    }
    EXPECT_EQ(GetFirmwareImage(nullptr).data, nullptr);
}

TEST(FirmwareImages, VideoBiosesAreValidOptionRoms) {
    for (const BuiltImage& b : kBuilt) {
        if (!b.option_rom) continue;
        SCOPED_TRACE(b.name);
        FirmwareImageData img = GetFirmwareImage(b.name);
        ASSERT_NE(img.data, nullptr);
        EXPECT_EQ(img.data[0], 0x55);
        EXPECT_EQ(img.data[1], 0xAA);
        // The size byte covers the whole (padded) image, so the BIOS copies all of it.
        EXPECT_EQ(img.data[2] * 512u, img.size);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < img.size; ++i) sum = static_cast<uint8_t>(sum + img.data[i]);
        EXPECT_EQ(sum, 0) << "option rom checksum";
        // The entry point at offset 3 is a jump.
        EXPECT_TRUE(img.data[3] == 0xE9 || img.data[3] == 0xEB) << std::hex << int(img.data[3]);
    }
}

TEST(FirmwareImages, OnlyTheGd5446RomHasAPciHeaderForItsDevice) {
    for (const char* name : {"SeaVGABIOS", "SeaVGABIOS CL-GD5428", "SeaVGABIOS EGA", "SeaVGABIOS CGA"}) {
        FirmwareImageData img = GetFirmwareImage(name);
        ASSERT_NE(img.data, nullptr) << name;
        EXPECT_EQ(Word(img.data + 0x18), 0) << name << " is an ISA rom";
    }
    FirmwareImageData img = GetFirmwareImage("SeaVGABIOS CL-GD5446");
    ASSERT_NE(img.data, nullptr);
    uint16_t pcir = Word(img.data + 0x18);
    ASSERT_GT(pcir, 0x1A);
    ASSERT_LT(pcir + 24u, img.size);
    const uint8_t* p = img.data + pcir;
    EXPECT_EQ(std::memcmp(p, "PCIR", 4), 0);
    EXPECT_EQ(Word(p + 4), 0x1013);  // Cirrus Logic
    EXPECT_EQ(Word(p + 6), 0x00B8);  // GD5446
    EXPECT_EQ(p[0x0F], 0x03);        // class: display
    EXPECT_EQ(p[0x0E], 0x00);        // subclass: VGA
    EXPECT_EQ(Word(p + 0x10) * 512u, img.size) << "image length after padding";
    EXPECT_EQ(p[0x14], 0x00);  // code type x86
}

TEST(FirmwareImages, SystemBiosesStartAtTheResetVector) {
    for (const char* name : {"SeaBIOS", "SeaBIOS 430FX"}) {
        SCOPED_TRACE(name);
        FirmwareImageData img = GetFirmwareImage(name);
        ASSERT_NE(img.data, nullptr);
        ASSERT_EQ(img.size, 0x20000u);
        // F000:FFF0 is a far jump into the BIOS segment.
        const uint8_t* v = img.data + 0x1FFF0;
        EXPECT_EQ(v[0], 0xEA);
        EXPECT_EQ(Word(v + 3), 0xF000);
        EXPECT_GE(Word(v + 1), 0xE000);
        EXPECT_TRUE(Contains(img, "SeaBIOS (version %s)"));
    }
}

TEST(FirmwareImages, VersionTextNamesOurBuildAndIsInTheBanner) {
    std::string version = GetFirmwareVersionText();
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(version.find_first_of("\r\n"), std::string::npos);
    const std::string suffix = "-korvane";
    ASSERT_GT(version.size(), suffix.size());
    EXPECT_EQ(version.compare(version.size() - suffix.size(), suffix.size(), suffix), 0) << version;
    // Every image was built from the same source: the banner version is this text.
    for (const BuiltImage& b : kBuilt) {
        if (b.ours) continue;
        EXPECT_TRUE(Contains(GetFirmwareImage(b.name), version)) << b.name;
    }
}

TEST(FirmwareImages, SystemBiosesCarryTheBoardSupport) {
    FirmwareImageData isa = GetFirmwareImage("SeaBIOS");
    FirmwareImageData pci = GetFirmwareImage("SeaBIOS 430FX");
    ASSERT_NE(isa.data, nullptr);
    ASSERT_NE(pci.data, nullptr);
    // Both recognise the machine, so they read their files from fw_cfg.
    EXPECT_TRUE(Contains(isa, "Running on Korvane (%s board)"));
    EXPECT_TRUE(Contains(pci, "Running on Korvane (%s board)"));
    // The ISA build compares port 0x404 with "KRVX" and programs the upper-memory
    // ports; the 430FX build leaves them alone and uses the PAM registers.
    EXPECT_TRUE(Contains(isa, "KRVX"));
    EXPECT_TRUE(Contains(isa, "Korvane upper memory"));
    EXPECT_FALSE(Contains(pci, "Korvane upper memory"));
    // Both read the debug console's readback to decide whether to log to 0x402,
    // and both ask fw_cfg for the boot menu and the memory map.
    for (const FirmwareImageData* img : {&isa, &pci}) {
        EXPECT_TRUE(Contains(*img, "etc/show-boot-menu"));
        EXPECT_TRUE(Contains(*img, "etc/boot-menu-wait"));
        EXPECT_TRUE(Contains(*img, "etc/e820"));
        EXPECT_TRUE(Contains(*img, "vgaroms/"));
        // The CGA's video BIOS is run as the video ROM too.
        EXPECT_TRUE(Contains(*img, "opt/korvane/cgabios.bin"));
    }
}

}  // namespace
