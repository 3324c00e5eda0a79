// A small processor test rig: flat RAM behind the real memory bus, a Cpu of a
// chosen family, and helpers that build real-mode and protected-mode set-ups
// (GDT, IDT, TSS, page tables) directly in guest memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace cpu_test {

constexpr uint32_t kRamSize = 2u << 20;
constexpr uint32_t kGdt = 0x1000;  // GDT base (256 entries)
constexpr uint32_t kIdt = 0x2000;  // IDT base

// Access bytes.
constexpr uint8_t kCode0 = 0x9A;  // present, DPL 0, code, readable
constexpr uint8_t kData0 = 0x92;  // present, DPL 0, data, writable
constexpr uint8_t kCode3 = 0xFA;
constexpr uint8_t kData3 = 0xF2;

struct Rig {
    MemoryBus bus;
    std::vector<uint8_t> ram;
    std::unique_ptr<Cpu> cpu;
    BusAccessContext ctx;

    explicit Rig(int family = 3) : ram(kRamSize) {
        const uint32_t rw = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped | 4;
        EXPECT_TRUE(bus.AddRegion(kRegionMainRam, "Main RAM", ram.data(), ram.data(), kRamSize, 0, rw));
        cpu = std::make_unique<Cpu>();
        cpu->memory_bus = &bus;
        Configure(family);
    }

    void Configure(int family) {
        static const uint32_t kSig[6] = {0, 0, 0, 0x308, 0x433, 0x521};
        cpu->ConfigureModel(family, kSig[family], family == 3 ? 0x7FFFFFE0u : 0x10u, family >= 5);
        cpu->Reset();
        cpu->bus_context = &ctx;
        cpu->SyncMemoryMap();
    }

    Cpu& c() { return *cpu; }

    // Physical memory.
    void W8(uint32_t a, uint8_t v) { ram[a] = v; }
    void W16(uint32_t a, uint16_t v) { std::memcpy(&ram[a], &v, 2); }
    void W32(uint32_t a, uint32_t v) { std::memcpy(&ram[a], &v, 4); }
    uint8_t R8(uint32_t a) const { return ram[a]; }
    uint16_t R16(uint32_t a) const {
        uint16_t v;
        std::memcpy(&v, &ram[a], 2);
        return v;
    }
    uint32_t R32(uint32_t a) const {
        uint32_t v;
        std::memcpy(&v, &ram[a], 4);
        return v;
    }
    void Bytes(uint32_t a, std::initializer_list<uint8_t> b) {
        for (uint8_t x : b) ram[a++] = x;
    }

    // A code or data descriptor; flags nibble: 0x4 D/B, 0x8 G.
    void Descriptor(int index, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags = 0x4) {
        if (limit > 0xFFFFF) {
            limit >>= 12;
            flags |= 0x8;
        }
        const uint32_t low = (limit & 0xFFFF) | (base << 16);
        const uint32_t high = ((base >> 16) & 0xFF) | (uint32_t(access) << 8) | (limit & 0xF0000) |
                              (uint32_t(flags & 0xF) << 20) | (base & 0xFF000000u);
        W32(kGdt + 8 * uint32_t(index), low);
        W32(kGdt + 8 * uint32_t(index) + 4, high);
    }
    // A gate (call 0x0C/0x04, interrupt 0x0E/0x06, trap 0x0F/0x07, task 0x05).
    static void Gate(std::vector<uint8_t>& ram, uint32_t at, uint16_t selector, uint32_t offset, uint8_t type,
                     uint8_t dpl, uint8_t params = 0, bool present = true) {
        const uint32_t low = (offset & 0xFFFF) | (uint32_t(selector) << 16);
        const uint32_t high = (offset & 0xFFFF0000u) | (uint32_t(present ? 0x80 : 0) | (dpl << 5) | type) << 8 | params;
        std::memcpy(&ram[at], &low, 4);
        std::memcpy(&ram[at + 4], &high, 4);
    }
    void GdtGate(int index, uint16_t selector, uint32_t offset, uint8_t type, uint8_t dpl, uint8_t params = 0) {
        Gate(ram, kGdt + 8 * uint32_t(index), selector, offset, type, dpl, params);
    }
    void IdtGate(int vector, uint16_t selector, uint32_t offset, uint8_t type, uint8_t dpl) {
        Gate(ram, kIdt + 8 * uint32_t(vector), selector, offset, type, dpl);
    }

    // Loads a segment register straight from the GDT, as a trusted set-up.
    void Load(int index, uint16_t selector) {
        SegmentDescriptor d;
        Cpu::DecodeDescriptor(selector, kGdt + (selector & 0xFFF8u), R32(kGdt + (selector & 0xFFF8u)),
                              R32(kGdt + (selector & 0xFFF8u) + 4), &d);
        cpu->LoadSegmentFromDescriptor(cpu->seg[index], d, selector);
        if (index == SEG_CS) cpu->seg[SEG_CS].dpl = selector & 3;
    }

    // Flat protected mode: 1 code0, 2 data0, 3 code3, 4 data3 (4 GB each);
    // CS/SS/DS/ES/FS/GS at the given privilege level.
    void Protected(int level = 0) {
        Descriptor(1, 0, 0xFFFFFFFF, kCode0);
        Descriptor(2, 0, 0xFFFFFFFF, kData0);
        Descriptor(3, 0, 0xFFFFFFFF, kCode3);
        Descriptor(4, 0, 0xFFFFFFFF, kData3);
        Cpu& k = c();
        k.gdtr_base = kGdt;
        k.gdtr_limit = 0x7FF;
        k.idtr_base = kIdt;
        k.idtr_limit = 0x7FF;
        k.cr0 |= CR0_PE;
        const uint16_t cs = level == 3 ? 0x1B : 0x08;
        const uint16_t ds = level == 3 ? 0x23 : 0x10;
        Load(SEG_CS, cs);
        for (int i : {SEG_ES, SEG_SS, SEG_DS, SEG_FS, SEG_GS}) Load(i, ds);
        k.UpdateMode();
        k.regs[4] = 0x80000;
    }

    // A 32-bit TSS at `base` described by GDT entry `index` (busy when asked).
    void Tss32(int index, uint32_t base, uint32_t limit = 0x67, bool busy = false) {
        Descriptor(index, base, limit, uint8_t(0x80 | (busy ? 0x0B : 0x09)), 0);
    }
    void LoadTr(uint16_t selector) {
        SegmentDescriptor d;
        Cpu::DecodeDescriptor(selector, kGdt + (selector & 0xFFF8u), R32(kGdt + (selector & 0xFFF8u)),
                              R32(kGdt + (selector & 0xFFF8u) + 4), &d);
        cpu->LoadSegmentFromDescriptor(cpu->tr, d, selector);
    }

    // Identity page tables for the first 8 MB at 0x100000 (directory) and
    // 0x101000.. (tables), all present/writable/user unless changed later.
    static constexpr uint32_t kPageDir = 0x100000;
    uint32_t PteAddress(uint32_t linear) const { return kPageDir + 0x1000 + (linear >> 12) * 4; }
    void IdentityPaging() {
        for (uint32_t t = 0; t < 2; ++t) W32(kPageDir + 4 * t, (kPageDir + 0x1000 * (t + 1)) | 7);
        for (uint32_t p = 0; p < 2048; ++p) W32(kPageDir + 0x1000 + 4 * p, (p << 12) | 7);
        cpu->cr3 = kPageDir;
        cpu->WriteCr0(cpu->cr0 | CR0_PG | CR0_PE);
        cpu->FlushTlb();
    }
    void SetPte(uint32_t linear, uint32_t value) { W32(PteAddress(linear), value); }
};

// Temporarily replaces OpcodeTable entries with test handlers.
class TableOverride {
public:
    TableOverride() { std::memcpy(saved_, OpcodeTable, sizeof(saved_)); }
    ~TableOverride() { std::memcpy(OpcodeTable, saved_, sizeof(saved_)); }
    void Set(int one_byte_opcode, OpHandler h) { OpcodeTable[256 + one_byte_opcode] = h; }

private:
    OpHandler saved_[512];
};

}  // namespace cpu_test
