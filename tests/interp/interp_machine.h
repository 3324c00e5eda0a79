// A small machine for driving the interpreter the way the guest does: flat
// RAM behind the memory bus, a processor of a chosen family, code placed at
// CS:IP and run one instruction at a time through the processor's step.

#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <sys/mman.h>

#include "cpu/cpu.h"
#include "cpu/interp/interp.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

class InterpMachine {
public:
    static constexpr uint32_t kRamSize = 0x200000;

    // low_ram: the RAM mapped below 2 GiB where there is room, as the
    // program maps it (compiled code then reaches it by a 32-bit
    // displacement); else on the heap, above it.
    explicit InterpMachine(int family = 3, bool low_ram = false) : ram_(NewRam(low_ram)) {
        bus.AddRegion(kRegionMainRam, "RAM", ram_.get(), ram_.get(), kRamSize, 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        const uint32_t signature = family == 3 ? 0x308 : family == 4 ? 0x480 : 0x521;
        cpu.ConfigureModel(family, signature, family == 3 ? 0x7FFFFFE0u : 0x10u, family >= 5);
        cpu.Reset();
        cpu.memory_bus = &bus;
        cpu.bus_context = &context;
        cpu.SyncMemoryMap();
        SetRealMode(0x1000, 0x0100);
    }

    uint8_t* Ram() { return ram_.get(); }

    // Real mode with every data segment at 0x2000 and the stack at 0x3000:0.
    void SetRealMode(uint16_t cs, uint32_t ip) {
        cpu.cr0 &= ~CR0_PE;
        cpu.eflags = 2;
        cpu.UpdateMode();
        cpu.LoadRealModeSegment(SEG_CS, cs);
        for (int s : {SEG_DS, SEG_ES, SEG_FS, SEG_GS}) cpu.LoadRealModeSegment(s, 0x2000);
        cpu.LoadRealModeSegment(SEG_SS, 0x3000);
        cpu.regs[4] = 0xFFF0;
        cpu.eip = ip;
    }

    // Virtual-8086 mode with the same segment layout and the given IOPL.
    void SetV86Mode(unsigned iopl) {
        cpu.cr0 |= CR0_PE;
        cpu.eflags = 2 | EFLAGS_VM | (iopl << 12);
        cpu.UpdateMode();
        cpu.LoadRealModeSegment(SEG_CS, 0x1000);
        for (int s : {SEG_DS, SEG_ES, SEG_FS, SEG_GS}) cpu.LoadRealModeSegment(s, 0x2000);
        cpu.LoadRealModeSegment(SEG_SS, 0x3000);
        cpu.OnCodeSegmentChanged();
    }

    // Protected mode at CPL 0 keeping the real-mode caches; DS becomes a
    // data segment with the given rights.
    void SetProtectedMode(bool ds_writable) {
        cpu.cr0 |= CR0_PE;
        cpu.UpdateMode();
        CpuSegment& ds = cpu.seg[SEG_DS];
        ds.attributes = SEGA_PRESENT | SEGA_READABLE | (ds_writable ? SEGA_WRITABLE : 0) | 0x1000;
        cpu.OnCodeSegmentChanged();
    }

    uint32_t Linear(int s, uint32_t off) const { return cpu.seg[s].base + off; }

    void Poke(uint32_t linear, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram_[linear++] = b;
    }
    void Poke16(uint32_t linear, uint16_t v) { std::memcpy(&ram_[linear], &v, 2); }
    void Poke32(uint32_t linear, uint32_t v) { std::memcpy(&ram_[linear], &v, 4); }
    uint8_t Peek8(uint32_t linear) const { return ram_[linear]; }
    uint16_t Peek16(uint32_t linear) const {
        uint16_t v;
        std::memcpy(&v, &ram_[linear], 2);
        return v;
    }
    uint32_t Peek32(uint32_t linear) const {
        uint32_t v;
        std::memcpy(&v, &ram_[linear], 4);
        return v;
    }

    // Places code at CS:EIP.
    void Code(std::initializer_list<uint8_t> bytes) {
        Poke(Linear(SEG_CS, cpu.eip), bytes);
        cpu.fetch.length = 0;
    }

    // Runs one instruction (or one string iteration); false when an
    // exception was recorded, whose vector is then in Vector().
    bool Step() {
        cpu.pending = PendingException();
        cpu.fetch.length = 0;
        return cpu.Step(cpu.eflags);
    }

    bool Run(std::initializer_list<uint8_t> bytes) {
        Code(bytes);
        return Step();
    }

    int Vector() const { return cpu.pending.pending ? cpu.pending.vector : -1; }

    MemoryBus bus;
    BusAccessContext context;
    Cpu cpu;

private:
    struct RamRelease {
        bool mapped = false;
        void operator()(uint8_t* bytes) const {
            if (mapped)
                munmap(bytes, kRamSize);
            else
                delete[] bytes;
        }
    };
    static std::unique_ptr<uint8_t[], RamRelease> NewRam(bool low) {
        if (low) {
            void* p = mmap(nullptr, kRamSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
            if (p != MAP_FAILED) return {static_cast<uint8_t*>(p), RamRelease{true}};
        }
        return {new uint8_t[kRamSize](), RamRelease{false}};
    }
    std::unique_ptr<uint8_t[], RamRelease> ram_;
};
