// The debugger's typed service on a powered machine: one write through each
// address space must land where the other spaces see it, and what a space
// cannot take must be refused without a byte changing.

#include <set>

#include "bus/memory_bus.h"
#include "cpu/cpu.h"
#include "debug/debug_service.h"
#include "debug/debug_cpu.h"
#include "tools_fixture.h"

namespace {

// The byte at a physical address, through the physical space.
int PhysicalByte(uint32_t address) {
    // The result is an int so that -1, for a missing area or a failed peek, can't be mistaken for
    // a byte value of 0 to 255. A comparison with an expected byte then fails instead of matching
    // by chance.
    DebugArea physical;
    uint8_t byte = 0;
    if (!debug_find_area(emu_core, kDebugAreaPhysical, physical) || !debug_peek_area(emu_core, physical, address, byte))
        return -1;
    return byte;
}

TEST_F(ToolsTest, DebugServiceWritesLandWhereEverySpaceSeesThem) {
    DebugArea rom;
    bool have_rom = false;
    for (const DebugArea& a : debug_list_areas(emu_core)) {
        // The fixed spaces are passed over by their ids, so the pick is a bus region flagged as
        // ROM. Regions marked as a debugger source are left out as well, and the first match ends
        // the search.
        if (a.id > kDebugAreaPorts && (a.flags & MemoryRegion::kRom) && !a.debugger_source) {
            rom = a;
            have_rom = true;
            break;
        }
    }
    // This has to be fatal: the row with area -1 writes to this region, and without one it would
    // run on a default DebugArea.
    ASSERT_TRUE(have_rom) << "the machine maps its BIOS ROM";

    struct Case {
        int64_t area;           // -1: the ROM region found above
        uint64_t offset;        // in the area
        size_t count;           // bytes written (0xA0, 0xA1, ...)
        DebugWriteStatus want;  // what the write answers
        int64_t physical;       // where the bytes land, -1 when nowhere
    } cases[] = {
        // Real mode without paging: linear is physical.
        {kDebugAreaLinear, 0x0700, 3, DebugWriteStatus::kOk, 0x0700},
        {kDebugAreaPhysical, 0x0800, 3, DebugWriteStatus::kOk, 0x0800},
        // Main RAM is bus region 1, area 3, mapped from physical 0.
        {3, 0x0900, 3, DebugWriteStatus::kOk, 0x0900},
        {kDebugAreaPorts, 0x0060, 1, DebugWriteStatus::kPortsReadOnly, -1},
        {kDebugAreaPhysical, 0x0A00, 0, DebugWriteStatus::kEmpty, -1},
        // The last byte of the 4 GiB space takes one byte, not two.
        {kDebugAreaPhysical, 0xFFFFFFFFull, 2, DebugWriteStatus::kPastEnd, -1},
        {-1, 0x10, 2, DebugWriteStatus::kRejected, -1},
    };
    // Each row goes through the same three steps: remember the bytes, write, then read back. The
    // rows use separate offsets, so an earlier write can't supply the bytes a later row expects.
    for (const Case& c : cases) {
        DebugArea area = rom;
        if (c.area >= 0) {
            ASSERT_TRUE(debug_find_area(emu_core, c.area, area)) << c.area;
        }
        std::vector<uint8_t> before(c.count), bytes(c.count);
        for (size_t i = 0; i < c.count; ++i) {
            // Every byte in a row differs (0xA0, 0xA1, 0xA2), so a write that lands shifted or
            // reversed shows up in the comparison.
            bytes[i] = uint8_t(0xA0 + i);
            debug_peek_area(emu_core, area, c.offset + i, before[i]);
        }
        // The row with count 0 passes an empty vector. Neither loop runs for it, so the status is
        // all that is checked there.
        EXPECT_EQ(debug_write_area(emu_core, area, c.offset, bytes.data(), bytes.size()), c.want)
            << area.name << " +" << std::hex << c.offset;
        for (size_t i = 0; i < c.count; ++i) {
            uint8_t now = 0;
            // A refused row may reach an offset that can't be read, such as one past 0xFFFFFFFF.
            // The answer is therefore kept and decides below whether there is a byte to compare.
            const bool readable = debug_peek_area(emu_core, area, c.offset + i, now);
            if (c.want == DebugWriteStatus::kOk) {
                EXPECT_TRUE(readable);
                EXPECT_EQ(now, bytes[i]) << area.name << " byte " << i;
                // The second look goes through the physical space whatever area was written. For
                // the linear row, byte 2 must be at 0x0700 + 2 = 0x0702.
                EXPECT_EQ(PhysicalByte(uint32_t(c.physical + int64_t(i))), bytes[i]) << area.name << " byte " << i;
            } else if (readable) {
                EXPECT_EQ(now, before[i]) << area.name << " changed by a refused write, byte " << i;
            }
        }
    }
}

TEST_F(ToolsTest, DebugServiceListsEachAreaOnceAsItFindsIt) {
    const std::vector<DebugArea> areas = debug_list_areas(emu_core);
    // Three fixed areas plus at least one bus region. The check is fatal because the next lines
    // index the first three entries.
    ASSERT_GE(areas.size(), 4u);
    EXPECT_EQ(areas[0].id, kDebugAreaLinear);
    EXPECT_EQ(areas[1].id, kDebugAreaPhysical);
    EXPECT_EQ(areas[2].id, kDebugAreaPorts);
    std::set<int64_t> ids;
    for (const DebugArea& a : areas) {
        // insert() reports false in second when the id is already in the set, which is how a
        // repeated area is caught.
        EXPECT_TRUE(ids.insert(a.id).second) << "area " << a.id << " listed twice";
        DebugArea found;
        // Looking the id up again must rebuild the same area that the list gave, so a caller can
        // keep just the id between calls.
        ASSERT_TRUE(debug_find_area(emu_core, a.id, found)) << a.id;
        EXPECT_EQ(found.name, a.name);
        EXPECT_EQ(found.size, a.size);
        EXPECT_EQ(found.debugger_source, a.debugger_source);
        const MemoryAddress at = debug_area_address(a, 5);
        EXPECT_EQ(at.offset, 5u);
        // The region id is compared for bus areas only; for linear, physical and ports the offset
        // is the one thing checked.
        if (a.id > kDebugAreaPorts) {
            EXPECT_EQ(at.region_id, a.region_id) << a.name;
        }
    }
    DebugArea none;
    EXPECT_FALSE(debug_find_area(emu_core, -1, none));
    EXPECT_FALSE(debug_find_area(emu_core, 0x7FFFFFF0, none));
    EXPECT_FALSE(debug_find_area(nullptr, 3, none)) << "a region needs a machine";
}

TEST_F(ToolsTest, DebugServiceRegisterNamesReachTheirRegisters) {
    // Every name the tools accept is one register.
    std::set<int> ids;
    for (const char* name :
         {"EAX",        "ECX",  "EDX", "EBX", "ESP", "EBP", "ESI", "EDI",       "EIP",       "EFLAGS",
          "CR0",        "CR2",  "CR3", "CR4", "DR0", "DR1", "DR2", "DR3",       "DR4",       "DR5",
          "DR6",        "DR7",  "TR3", "TR4", "TR5", "TR6", "TR7", "GDTR_BASE", "IDTR_BASE", "GDTR_LIMIT",
          "IDTR_LIMIT", "LDTR", "TR",  "ES",  "CS",  "SS",  "DS",  "FS",        "GS"}) {
        const int id = debug_register_by_name(name);
        EXPECT_GE(id, 0) << name;
        // Two names that map to one number would make a write through one of them reach the
        // other's register, so a repeated id fails here.
        EXPECT_TRUE(ids.insert(id).second) << name << " shares a number";
    }
    // Case doesn't matter, but the whole name must match: EAXX isn't taken as EAX with something
    // after it.
    EXPECT_EQ(debug_register_by_name("ebx"), debug_register_by_name("EBX"));
    EXPECT_EQ(debug_register_by_name("EAXX"), -1);

    ASSERT_EQ(debug_write_register(emu_core, debug_register_by_name("ebx"), 0x12345678, nullptr),
              DebugRegisterStatus::kOk);
    // regs follows the order EAX, ECX, EDX, EBX, so EBX is index 3.
    EXPECT_EQ(emu_core->CpuView()->regs[3], 0x12345678u);
    ASSERT_EQ(debug_write_register(emu_core, debug_register_by_name("DS"), 0x1234, nullptr), DebugRegisterStatus::kOk);
    EXPECT_EQ(emu_core->CpuView()->seg[SEG_DS].selector, 0x1234);
    // In real mode the base is the selector times 16: 0x1234 becomes 0x12340.
    EXPECT_EQ(emu_core->CpuView()->seg[SEG_DS].base, 0x12340u) << "a real-mode load sets the base too";

    const uint32_t limit = emu_core->CpuView()->gdtr_limit;
    // The limit is a 16-bit register, so 0x10000 is the first value that doesn't fit. It must be
    // refused, not cut to 0, which is why the old limit is read first and compared after.
    EXPECT_EQ(debug_write_register(emu_core, kDebugRegGdtrLimit, 0x10000, nullptr), DebugRegisterStatus::kInvalid);
    EXPECT_EQ(emu_core->CpuView()->gdtr_limit, limit);
    // -1 is also what debug_register_by_name returns for an unknown name, so a failed lookup
    // passed straight on is refused too.
    EXPECT_EQ(debug_write_register(emu_core, -1, 0, nullptr), DebugRegisterStatus::kInvalid);
    EXPECT_EQ(debug_write_register(emu_core, 999, 0, nullptr), DebugRegisterStatus::kInvalid);
    EXPECT_EQ(debug_write_register(nullptr, kDebugRegEax, 0, nullptr), DebugRegisterStatus::kInvalid);

    // Another machine's core is refused and neither processor changes.
    KorvaneCore other;
    other.CheckConfiguration();
    other.CreateDevices();
    ASSERT_NE(other.CpuView(), nullptr);
    // Writing ours + 1 guarantees a value different from the running core's EAX, so a write that
    // went to the wrong processor couldn't go unnoticed.
    const uint32_t ours = emu_core->CpuView()->regs[0], theirs = other.CpuView()->regs[0];
    std::string message;
    EXPECT_EQ(debug_write_register(&other, kDebugRegEax, ours + 1, &message), DebugRegisterStatus::kRefused);
    EXPECT_EQ(message, "Write rejected: the machine is not the one running");
    EXPECT_EQ(emu_core->CpuView()->regs[0], ours);
    EXPECT_EQ(other.CpuView()->regs[0], theirs);
}

}  // namespace
