// IN and OUT in compiled blocks against the interpreter: random sequences
// of port instructions of every width and both port forms, in real,
// protected, 32-bit and virtual-8086 code, with IOPL letting them through
// or the task's I/O bitmap deciding, on every run loop with 1-6 and
// 300-cycle slices, with a device catch-up that sometimes finds an event
// due before the access (the instruction waits for the next slice) or
// during it (the slice ends after it).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "devices/pci_bus.h"
#include "dynarec_twin.h"

namespace {

constexpr Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                               Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// The catch-up's log in RAM, which the twins' RAM compare sees: a count,
// then each call's first and last cycle.
constexpr uint32_t kCatchUpLog = 0x1F0000;
// A 32-bit TSS whose I/O bitmap lets ports 80h-83h and CF8h-CFBh through
// and denies the others the programs use.
constexpr uint32_t kTss = 0x1E0000;
constexpr uint32_t kBitmapOffset = 0x68;

int32_t LoggingCatchUp(void* user, BusAccessContext*, uint32_t from, uint32_t to) {
    InterpMachine& m = *static_cast<InterpMachine*>(user);
    const uint32_t n = m.Peek32(kCatchUpLog);
    m.Poke32(kCatchUpLog, n + 1);
    m.Poke32(kCatchUpLog + 8 + 8 * (n % 0x1000), from);
    m.Poke32(kCatchUpLog + 12 + 8 * (n % 0x1000), to);
    // An event due before the access now and then, one during it more often.
    const uint32_t h = (from * 2654435761u) >> 28;
    return h == 3 ? 1 : (h == 7 || h == 11) ? 2 : 0;
}

// Each twin's port devices: the PCI configuration address (CF8h, read back
// whole) and unanswered ports; the logging catch-up unless catch_up is
// false. Slices start with the recheck flag clear.
struct Ports {
    IoBus io;
    PciBus pci;
};

void InstallPorts(Twin& t, Ports (&ports)[2], bool catch_up) {
    t.clear_recheck = true;
    int k = 0;
    t.Each([&](InterpMachine& m) {
        Ports& p = ports[k++];
        p.io.pci = &p.pci;
        p.pci.present = 1;
        m.cpu.io_bus = &p.io;
        if (catch_up) m.context.catch_up_devices = &LoggingCatchUp;
        m.context.user = &m;
    });
}

void InstallTss(InterpMachine& m) {
    uint8_t* tss = m.Ram() + kTss;
    std::memset(tss, 0, kBitmapOffset + 0x2000);
    std::memcpy(tss + 102, &kBitmapOffset, 2);
    std::memset(tss + kBitmapOffset, 0xFF, 0x2000);
    uint8_t* bitmap = tss + kBitmapOffset;
    for (uint32_t p = 0x80; p <= 0x83; ++p) bitmap[p / 8] &= uint8_t(~(1u << (p % 8)));
    for (uint32_t p = 0xCF8; p <= 0xCFB; ++p) bitmap[p / 8] &= uint8_t(~(1u << (p % 8)));
    CpuSegment& tr = m.cpu.tr;
    tr.selector = 0x28;
    tr.base = kTss;
    tr.limit = kBitmapOffset + 0x2000 - 1;
    tr.attributes = SEGA_PRESENT | SEGA_SYSTEM | (0xB << 12);
}

enum class Privilege { kAllowed, kBitmap, kV86 };

struct Setting {
    const char* what;
    Mode mode;
    Privilege privilege;
    bool catch_up = true;  // else a port instruction runs only as a slice's first
};

// A random body of port instructions between register forms; DX is set to
// one of the ports before each DX form. 66h forms go through the
// interpreter's dispatch (blocks take the unprefixed ones), the others run
// as the block's own. With `allowed` only the ports the bitmap lets
// through.
Bytes RandomPortBody(std::mt19937& random, bool code32, bool allowed) {
    static const uint8_t kImmediatePorts[] = {0x80, 0x61, 0x21, 0x80};
    static const uint16_t kDxPorts[] = {0xCF8, 0x80, 0x3C9, 0xCF9};
    static const uint16_t kAllowedDxPorts[] = {0xCF8, 0x80};
    const unsigned choices = allowed ? 1 : 4;
    Bytes b;
    for (int i = 0; i < 10; ++i) {
        switch (random() % 7) {
            case 0:
            case 1: {
                const uint8_t op = uint8_t(0xE4 + random() % 4);
                b.insert(b.end(), {op, kImmediatePorts[random() % choices]});
                break;
            }
            case 2:
            case 3: {
                const uint16_t port = allowed ? kAllowedDxPorts[random() % 2] : kDxPorts[random() % 4];
                if (code32) b.push_back(0x66);
                b.insert(b.end(), {0xBA, uint8_t(port), uint8_t(port >> 8)});  // mov dx,port
                if (random() % 5 == 0) b.push_back(0x66);
                b.push_back(uint8_t(0xEC + random() % 4));
                break;
            }
            case 4:
                b.insert(b.end(), {0x05, 0x11, 0x22});
                if (code32) b.insert(b.end(), {0x33, 0x44});
                break;                                       // add eax
            case 5: b.insert(b.end(), {0x31, 0xC6}); break;  // xor si,ax
            default: b.push_back(0x40); break;               // inc ax
        }
    }
    return b;
}

TEST(DynarecIo, PortInstructionsMatchTheInterpreter) {
    const Setting settings[] = {
        {"real mode", Mode::kReal, Privilege::kAllowed},
        {"16-bit protected mode at CPL 0", Mode::kProtected16, Privilege::kAllowed},
        {"32-bit code at CPL 0", Mode::kFlat32, Privilege::kAllowed},
        {"16-bit protected mode at CPL 3, the bitmap deciding", Mode::kProtected16, Privilege::kBitmap},
        {"virtual-8086 mode, the bitmap deciding", Mode::kReal, Privilege::kV86},
        {"32-bit code without device catch-up", Mode::kFlat32, Privilege::kAllowed, false},
    };
    std::mt19937 random(84);
    uint64_t compiled_ports = 0;
    for (const Setting& s : settings) {
        for (int program = 0; program < 2; ++program) {
            const bool bitmap = s.privilege != Privilege::kAllowed;
            const Bytes body = RandomPortBody(random, Is32(s.mode), bitmap);
            for (Timing timing : kTimings) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << s.what << ", program " << program << ", loop " << int(timing)
                                                    << ", slices " << slice);
                    Twin t(s.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    Ports ports[2];
                    InstallPorts(t, ports, s.catch_up);
                    t.Each([&](InterpMachine& m) {
                        if (s.privilege == Privilege::kBitmap) {
                            InstallTss(m);
                            m.cpu.cpl = 3;
                        }
                        if (s.privilege == Privilege::kV86) {
                            m.SetV86Mode(3);
                            InstallTss(m);
                        }
                    });
                    // mov bx,8 ; body ; dec bx ; jnz body ; hlt; where the
                    // bitmap decides, a port it denies before the HLT, whose
                    // #GP (no IDT) shuts the processor down.
                    Bytes code = {0xBB, 8, 0};
                    if (Is32(s.mode)) code.insert(code.end(), {0, 0});
                    code.insert(code.end(), body.begin(), body.end());
                    code.insert(code.end(), {0x4B, 0x75, uint8_t(-int(body.size() + 3))});
                    if (bitmap) code.insert(code.end(), {0xE4, 0x61});
                    code.push_back(0xF4);
                    t.Place(code);
                    t.RunAndCompare(slice == 300 ? 400 : 3000, slice, slice != 300);
                    ASSERT_FALSE(::testing::Test::HasFatalFailure());
                    const Dynarec& d = *t.a.cpu.dynarec;
                    compiled_ports += d.block_instructions - d.interpreted_instructions;
                    EXPECT_TRUE(bitmap ? t.a.cpu.shutdown : t.a.cpu.halted);
                }
            }
        }
    }
    EXPECT_GT(compiled_ports, 1000u);
}

// A loop of unprefixed IN and OUT runs as compiled code: nothing but the
// closing HLT goes through the interpreter's dispatch in its blocks.
TEST(DynarecIo, PortInstructionsRunTranslated) {
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        Ports ports[2];
        InstallPorts(t, ports, true);
        const Bytes code = {
            0xBB, 40,   0,    0,    0,     // mov ebx,40
            0x66, 0xBA, 0xF8, 0x0C,        // mov dx,0CF8h
            0x89, 0xD8,                    // body: mov eax,ebx
            0xC1, 0xE0, 0x08,              // shl eax,8
            0x0D, 0,    0,    0,    0x80,  // or eax,80000000h
            0xEF,                          // out dx,eax
            0x31, 0xC0,                    // xor eax,eax
            0xED,                          // in eax,dx
            0x01, 0xC6,                    // add esi,eax
            0xE4, 0x61,                    // in al,61h
            0xE6, 0x80,                    // out 80h,al
            0xEC,                          // in al,dx
            0x4B,                          // dec ebx
            0x75, 0xE8,                    // jnz body
            0xF4,                          // hlt
        };
        t.Place(code);
        t.RunAndCompare(2000, 300, false);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.a.cpu.halted);
        const Dynarec& d = *t.a.cpu.dynarec;
        EXPECT_LE(d.interpreted_instructions, 1u) << "port instructions ran through the ordinary dispatch";
        EXPECT_GE(d.block_instructions, 30u * 12) << "the loop did not run in blocks";
        EXPECT_EQ(ports[0].pci.config_address, ports[1].pci.config_address);
    }
}

}  // namespace
