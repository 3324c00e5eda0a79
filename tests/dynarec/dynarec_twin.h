// The differential tests' twin machines: the same code run compiled and
// interpreted, compared slice by slice.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "../interp/random_program.h"
#include "../interp/same_call_stacks.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/x87/fpu.h"

enum class Mode { kReal, kProtected16, kFlat32, kPaged32 };

inline bool Is32(Mode mode) { return mode == Mode::kFlat32 || mode == Mode::kPaged32; }

// A segment descriptor at linear `at`: base, byte limit (20 bits), access
// byte and the flags nibble (G, D/B, L, AVL).
inline void PutDescriptor(InterpMachine& m, uint32_t at, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
    const uint8_t d[8] = {uint8_t(limit),
                          uint8_t(limit >> 8),
                          uint8_t(base),
                          uint8_t(base >> 8),
                          uint8_t(base >> 16),
                          access,
                          uint8_t((flags << 4) | ((limit >> 16) & 0xF)),
                          uint8_t(base >> 24)};
    std::memcpy(m.Ram() + at, d, 8);
}

// 16-bit protected mode's tables for the tests that cut a limit under a
// running block: data at 20000h with a 64 KiB limit (selector 10h) and a
// 4 KiB one (20h), 16-bit code at 10000h (18h), and #GP's gate to a
// handler that ends the program with AL = 13.
inline void PutLimitCutTables(InterpMachine& m) {
    constexpr uint32_t kGdt = 0x8000, kIdt = 0x9000, kHandler = 0x1F000;
    std::memset(m.Ram() + kGdt, 0, 0x100);
    PutDescriptor(m, kGdt + 0x10, 0x20000, 0xFFFF, 0x93, 0);  // data, 64 KiB
    PutDescriptor(m, kGdt + 0x18, 0x10000, 0xFFFF, 0x9B, 0);  // 16-bit code at 10000h
    PutDescriptor(m, kGdt + 0x20, 0x20000, 0x0FFF, 0x93, 0);  // data, 4 KiB
    const uint32_t offset = kHandler - 0x10000;
    const uint8_t gate[8] = {uint8_t(offset), uint8_t(offset >> 8), 0x18, 0, 0, 0x8E, 0, 0};
    std::memcpy(m.Ram() + kIdt + 8 * 13, gate, 8);
    m.Poke(kHandler, {0xB0, 13, 0xF4});  // mov al,13 ; hlt
    m.cpu.gdtr_base = kGdt;
    m.cpu.gdtr_limit = 0x2F;
    m.cpu.idtr_base = kIdt;
    m.cpu.idtr_limit = 0xFF;
}

// Every field of an x87 unit, readable in a failure.
inline std::string FpuImage(const Fpu& f) {
    std::ostringstream s;
    s << std::hex << "cw " << f.control_word << " sw " << f.status_word << " tags " << f.tag_word << " op "
      << f.last_opcode << " ip " << f.instruction_selector << ":" << f.instruction_pointer << " dp " << f.data_selector
      << ":" << f.data_pointer;
    for (const Float80& r : f.registers) s << " " << r.sign_exponent << "." << r.significand;
    return s.str();
}

// The block record starting at linear address linear, or null.
inline const DynarecBlock* BlockAt(const Dynarec& d, uint32_t linear) {
    for (uint32_t i = 0; i < d.block_count; ++i)
        if (d.blocks[i].linear == linear) return &d.blocks[i];
    return nullptr;
}

// The entries of the compiled blocks that `counts` takes, by the entry and
// the timing facts it is charged with.
inline int CountCompiledEntries(const Dynarec& d,
                                const std::function<bool(const DecodeCacheEntry&, const DecodeTimingFacts&)>& counts) {
    int n = 0;
    for (uint32_t i = 0; i < d.block_count; ++i) {
        const DynarecBlock& b = d.blocks[i];
        if (b.status != Dynarec::kCompiled) continue;
        for (uint32_t k = 0; k < b.instructions; ++k)
            if (counts(d.entries[b.entry_first + k], d.entry_facts[b.entry_first + k])) ++n;
    }
    return n;
}

// Every filled slot of the table of chained entries names a compiled block
// at the slot's address with its entries: a dropped block is never entered
// from there.
inline void ExpectIndirectTargetsCurrent(const Dynarec& d) {
    for (uint32_t i = 0; i < Dynarec::kIndirectSlots; ++i) {
        const Dynarec::IndirectTarget& t = d.indirect_targets[i];
        if (!t.entry) continue;
        ASSERT_LT(t.index, d.block_count) << "slot " << i;
        const DynarecBlock& b = d.blocks[t.index];
        EXPECT_EQ(b.status, Dynarec::kCompiled) << "slot " << i << " names a dropped block";
        EXPECT_EQ(b.chain_entry, t.entry) << "slot " << i;
        EXPECT_EQ(b.settled_entry, t.settled) << "slot " << i;
        EXPECT_EQ(b.past_target_entry, t.past_target) << "slot " << i;
        EXPECT_EQ(b.past_carried_entry ? b.past_carried_entry : b.past_target_entry, t.past_carried) << "slot " << i;
        EXPECT_EQ(b.segment_needs, t.held_key & Dynarec::kSegmentNeedBits) << "slot " << i;
        // The way past the window's tests names the page the block's bytes
        // came from, and only for a block with such an entry.
        if (t.window_page != Dynarec::kNone) {
            EXPECT_EQ(b.past_window_entry, t.past_window) << "slot " << i;
            EXPECT_EQ(d.WindowPage(b), t.window_page) << "slot " << i;
            EXPECT_EQ(b.crossing, 0u) << "slot " << i;
        }
        EXPECT_EQ(b.linear, t.linear) << "slot " << i;
        EXPECT_EQ(Dynarec::IndirectSlot(t.linear), i);
    }
}

// A GDT with the flat code and data descriptors SetFlatPaged's selectors
// name, and an IDT whose page-fault gate runs "mov edi,cr2 ; hlt" at 8800h
// with the error code and the faulting EIP on the stack.
inline void InstallFaultHandler(InterpMachine& m) {
    constexpr uint32_t kGdt = 0x8000, kIdt = 0x9000, kHandler = 0x8800;
    std::memset(m.Ram() + kGdt, 0, 0x18);
    PutDescriptor(m, kGdt + 0x08, 0, 0xFFFFF, 0x9B, 0xC);
    PutDescriptor(m, kGdt + 0x10, 0, 0xFFFFF, 0x93, 0xC);
    std::memset(m.Ram() + kIdt, 0, 0x100);
    const uint8_t gate[8] = {uint8_t(kHandler), uint8_t(kHandler >> 8), 0x08, 0, 0, 0x8E, 0, 0};
    std::memcpy(m.Ram() + kIdt + 8 * 14, gate, 8);
    m.Poke(kHandler, {0x0F, 0x20, 0xD7, 0xF4});
    m.cpu.gdtr_base = kGdt;
    m.cpu.gdtr_limit = 0x17;
    m.cpu.idtr_base = kIdt;
    m.cpu.idtr_limit = 0xFF;
}

// Takes m into 16-bit protected mode (DS writable) or back to real mode,
// its segments as they are.
inline void SwitchRealOrProtected(InterpMachine& m, bool protected_mode) {
    if (protected_mode) {
        m.SetProtectedMode(true);
        return;
    }
    m.cpu.cr0 &= ~CR0_PE;
    m.cpu.UpdateMode();
    m.cpu.OnCodeSegmentChanged();
}

// The same machine twice: a with compiled blocks, b interpreting, both
// with the timing model of one run loop.
struct Twin {
    InterpMachine a, b;
    CpuTiming ta, tb;
    std::vector<uint8_t> kinds = TestPageKinds();
    Mode mode;

    // low_ram: both machines' RAM below 2 GiB (InterpMachine).
    explicit Twin(Mode m, int family = 4, Timing timing = Timing::kBasic, bool low_ram = false)
        : a(family, low_ram), b(family, low_ram), mode(m) {
        EXPECT_TRUE(a.cpu.SetDynarec(true));
        // Every position compiles at its first arrival, however short its block.
        a.cpu.dynarec->compile_threshold = 1;
        // ... and wherever a slice ended (a run that goes on there counts
        // as much as one that arrived by a transfer).
        a.cpu.dynarec->resumed_arrival = Dynarec::kArrival;
        a.cpu.dynarec->min_instructions = 1;
        ApplyTiming(a, ta, timing, kinds);
        ApplyTiming(b, tb, timing, kinds);
        Each([&](InterpMachine& x) {
            if (m == Mode::kProtected16) x.SetProtectedMode(true);
            if (Is32(m)) SetFlatPaged(x, 0x20000, m == Mode::kPaged32);
            std::mt19937 fill(7);
            for (uint32_t i = 0x20000; i < 0x60000; ++i) x.Ram()[i] = uint8_t(fill());
            Cpu& c = x.cpu;
            c.regs[0] = 0x12345678;
            c.regs[2] = 0x9E3779B9;
            c.regs[3] = Is32(m) ? 0x40100 : 0x100;
            c.regs[5] = Is32(m) ? 0x40400 : 0x400;
            c.regs[6] = 0x200;
            c.regs[7] = 0x300;
            if (Is32(m)) c.regs[4] = 0x70000;
        });
    }

    void Each(const std::function<void(InterpMachine&)>& f) {
        f(a);
        f(b);
    }

    // Both machines' 486DX2-66 bus at 33 MHz, or at 25 MHz (slower): other
    // waits for every access class of plain RAM, taken at the next check.
    void SetBus486Dx2(bool slower) {
        const auto remake = [&](InterpMachine& m, CpuTiming& timing) {
            timing.ConfigureBusTiming(m.cpu, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000,
                                      slower ? 25000000 : 33000000);
            m.context.recheck = 0;
        };
        remake(a, ta);
        remake(b, tb);
    }

    uint32_t CodeAddress() const { return a.Linear(SEG_CS, a.cpu.eip); }

    void Place(const Bytes& code, uint32_t at = 0xFFFFFFFF) {
        if (at == 0xFFFFFFFF) at = CodeAddress();
        Each([&](InterpMachine& m) {
            std::memcpy(m.Ram() + at, code.data(), code.size());
            m.cpu.fetch.length = 0;
        });
        placed = code;
    }

    std::string Dump(const Cpu& c) const {
        std::ostringstream s;
        s << std::hex << "eip " << c.eip << " eflags " << c.eflags;
        for (int r = 0; r < 8; ++r) s << " r" << r << "=" << c.regs[r];
        s << "\ncode:";
        for (uint8_t byte : placed) s << " " << int(byte);
        return s.str();
    }

    // Runs both machines slice by slice and compares them after each slice.
    // Slices of 1 to max_cycles cycles (their lengths drawn from a seed of
    // max_cycles) until the interpreted machine halts or `slices` ran, each
    // compared, and the last instruction's step count too, which
    // RunAndCompare leaves out.
    void RunSlicesWithSteps(uint32_t max_cycles, int slices) {
        std::mt19937 lengths(max_cycles);
        for (int i = 0; i < slices && !b.cpu.halted; ++i) {
            RunAndCompare(1, 1 + lengths() % max_cycles, false);
            if (::testing::Test::HasFatalFailure()) return;
            ASSERT_EQ(a.cpu.step_cycles, b.cpu.step_cycles) << "slice " << i;
        }
    }
    void RunAndCompare(int slices, uint32_t slice_cycles, bool vary = true) {
        std::mt19937 lengths(slice_cycles);
        for (int i = 0; i < slices && !(a.cpu.halted && b.cpu.halted); ++i) {
            const std::string before = Dump(b.cpu);
            const uint32_t length = vary ? 1 + lengths() % slice_cycles : slice_cycles;
            StepResult ra, rb;
            a.context.start_cycles = 0;
            b.context.start_cycles = 0;
            if (clear_recheck) {
                // As the machine's scheduler starts each slice.
                a.context.recheck = 0;
                b.context.recheck = 0;
            }
            a.cpu.Run(ra, length, &a.context, false);
            b.cpu.Run(rb, length, &b.context, false);
            SCOPED_TRACE(testing::Message() << "slice " << i << " of " << length << " cycles; before it: " << before);
            ASSERT_EQ(ra.cycles, rb.cycles);
            ASSERT_EQ(ra.instructions, rb.instructions);
            ASSERT_EQ(ra.completed, rb.completed);
            ASSERT_EQ(ra.stopped, rb.stopped);
            ASSERT_EQ(ra.exception, rb.exception);
            ASSERT_EQ(ra.vector, rb.vector);
            ASSERT_EQ(a.cpu.eip, b.cpu.eip);
            ASSERT_EQ(a.cpu.eflags, b.cpu.eflags);
            for (int r = 0; r < 8; ++r) ASSERT_EQ(a.cpu.regs[r], b.cpu.regs[r]) << "register " << r;
            for (int s = 0; s < 6; ++s) {
                ASSERT_EQ(a.cpu.seg[s].selector, b.cpu.seg[s].selector);
                ASSERT_EQ(a.cpu.seg[s].base, b.cpu.seg[s].base);
                ASSERT_EQ(a.cpu.seg[s].limit, b.cpu.seg[s].limit);
                ASSERT_EQ(a.cpu.seg[s].attributes, b.cpu.seg[s].attributes);
            }
            ASSERT_EQ(a.cpu.cr2, b.cpu.cr2);
            ASSERT_EQ(a.cpu.shadow_kind, b.cpu.shadow_kind);
            ASSERT_EQ(a.cpu.shadow_count, b.cpu.shadow_count);
            // The resume record of a string instruction under way, which a
            // state saved there keeps and a restore takes the instruction from.
            ASSERT_EQ(a.cpu.rep.pending, b.cpu.rep.pending);
            if (b.cpu.rep.pending) {
                ASSERT_EQ(a.cpu.rep.address, b.cpu.rep.address);
                ASSERT_EQ(a.cpu.rep.next, b.cpu.rep.next);
                ASSERT_EQ(a.cpu.rep.opcode, b.cpu.rep.opcode);
                ASSERT_EQ(a.cpu.rep.operand_size, b.cpu.rep.operand_size);
                ASSERT_EQ(a.cpu.rep.address_size, b.cpu.rep.address_size);
                ASSERT_EQ(a.cpu.rep.rep, b.cpu.rep.rep);
                ASSERT_EQ(a.cpu.rep.segment_override, b.cpu.rep.segment_override);
            }
            ASSERT_EQ(a.cpu.slice_cycles, b.cpu.slice_cycles);
            ASSERT_EQ(a.cpu.shutdown, b.cpu.shutdown);
            ASSERT_EQ(a.cpu.timing_state.jump_target_components, b.cpu.timing_state.jump_target_components);
            ExpectSameCallStacks(a.cpu, b.cpu);
            ASSERT_FALSE(::testing::Test::HasFailure());
            ExpectSameTimingState(a.cpu, b.cpu);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            if (a.cpu.fpu && b.cpu.fpu) {
                ASSERT_EQ(FpuImage(*a.cpu.fpu), FpuImage(*b.cpu.fpu)) << "x87 state differs";
            }
            ASSERT_EQ(std::memcmp(a.Ram(), b.Ram(), InterpMachine::kRamSize), 0) << "memory differs";
        }
    }

    // One run of each machine to at most `cycles`, stopping for a waiting
    // interrupt (as the scheduler's runs do while one is raised), the runs'
    // counts and the processors' registers compared; `run` names it.
    void RunStoppingForInterrupts(uint32_t cycles, int run) {
        StepResult ra, rb;
        a.context.start_cycles = 0;
        b.context.start_cycles = 0;
        a.cpu.Run(ra, cycles, &a.context, true);
        b.cpu.Run(rb, cycles, &b.context, true);
        ASSERT_EQ(ra.instructions, rb.instructions) << "run " << run;
        ASSERT_EQ(ra.cycles, rb.cycles) << "run " << run;
        ASSERT_EQ(a.cpu.eip, b.cpu.eip) << "run " << run;
        ASSERT_EQ(a.cpu.eflags, b.cpu.eflags) << "run " << run;
        for (int r = 0; r < 8; ++r) ASSERT_EQ(a.cpu.regs[r], b.cpu.regs[r]) << "register " << r << ", run " << run;
        ASSERT_EQ(a.cpu.shadow_count, b.cpu.shadow_count) << "run " << run;
    }

    Bytes placed;
    // Each slice starts with the bus's recheck flag clear (tests whose
    // devices raise it).
    bool clear_recheck = false;
};

// The 386SX-20's bus (16 bits wide) instead of the twin's 386DX-33.
// mov (e)cx,passes ; body ; dec (e)cx ; jnz body ; hlt (jmp $ in
// virtual-8086 mode, where HLT faults): a counted loop around a test body.
inline Bytes CountedLoopOf(const Bytes& body, uint16_t passes, bool v86, bool is32 = false) {
    Bytes code;
    code.reserve(body.size() + 10);
    for (const uint8_t byte : {uint8_t(0xB9), uint8_t(passes), uint8_t(passes >> 8)}) code.push_back(byte);
    if (is32) code.insert(code.end(), {0x00, 0x00});
    code.insert(code.end(), body.begin(), body.end());
    code.insert(code.end(), {0x49, 0x75, uint8_t(-int(body.size() + 3))});
    if (v86)
        code.insert(code.end(), {0xEB, 0xFE});
    else
        code.push_back(0xF4);
    return code;
}

inline void Use386Sx(Twin& t) {
    t.Each([](InterpMachine& m) {
        m.cpu.timing->ConfigureBusTiming(m.cpu, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
        m.context.recheck = 0;
    });
}

// The models a loop's charges are compared on: each 486 model on its three
// loops, the 386SX-20 on its bus loop, and the Pentium models by their wait
// per memory access (the 133's, and the 166's and 200's by their clock
// ratios; 8.8 cycles). Only the 486 models run more than their first loop.
struct TimedModel {
    const char* name;
    Timing loops[3];
    const ModelBusTiming* bus;
    uint32_t core_hz, bus_hz;
    bool sx386;
    uint32_t pentium_wait = 0;

    unsigned LoopCount() const { return sx386 || pentium_wait ? 1u : 3u; }
};

inline const TimedModel kTimedModels[] = {
    {"486SX-33",
     {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached},
     &kBusTiming486Dx2,
     33000000,
     33000000,
     false},
    {"486DX2-66",
     {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached},
     &kBusTiming486Dx2,
     66000000,
     33000000,
     false},
    {"486DX4-100",
     {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached},
     &kBusTiming486Dx4,
     100000000,
     33000000,
     false},
    {"386SX-20", {Timing::kBus386}, nullptr, 0, 0, true},
    {"Pentium 133", {Timing::kPentium}, nullptr, 0, 0, false, 0xC0},
    {"Pentium 166", {Timing::kPentium}, nullptr, 0, 0, false, 0xF0},
    {"Pentium 200", {Timing::kPentium}, nullptr, 0, 0, false, 0x120},
};

inline void UseTimedModel(Twin& t, const TimedModel& model) {
    if (model.sx386) {
        Use386Sx(t);
    } else if (model.pentium_wait) {
        t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = model.pentium_wait;
    } else {
        t.Each([&](InterpMachine& m) {
            m.cpu.timing->ConfigureBusTiming(m.cpu, model.bus, model.bus->memory, 32, model.core_hz, model.bus_hz);
            m.context.recheck = 0;
        });
    }
}

// Real-mode handler at 0000:0600 for vector v: the given bytes, then IRET.
inline void RealHandler(Twin& t, uint8_t vector, Bytes body) {
    body.push_back(0xCF);
    t.Each([&](InterpMachine& m) {
        const uint32_t at = 0x600 + vector * 0x20;
        std::memcpy(m.Ram() + at, body.data(), body.size());
        std::memcpy(m.Ram() + vector * 4, &at, 4);
    });
}

// Three real-mode blocks chained by jumps, CX passes (B counts CX down):
//   0000 A: inc ax ; add dx,ax ; <a_middle, three bytes> ; jmp 0020
//   0020 B: add di,ax ; test cl,3 ; jz 0040 ; xor bx,dx ; dec cx ; jnz 0000 ; hlt
//   0040 C: sub dx,ax ; inc bp ; dec cx ; jmp 0000
// B goes to C through a conditional jump taken inside it and back to A
// through its last jump (or falls through to HLT when CX reaches 0).
inline Bytes ChainedBlocksWith(const uint8_t (&a_middle)[3]) {
    Bytes code(0x50, 0xF4);
    const Bytes a = {0x40, 0x01, 0xC2, a_middle[0], a_middle[1], a_middle[2], 0xEB, 0x18};
    const Bytes b = {0x01, 0xC7, 0xF6, 0xC1, 0x03, 0x74, 0x19, 0x31, 0xD3, 0x49, 0x75, 0xD4, 0xF4};
    const Bytes c = {0x29, 0xC2, 0x45, 0x49, 0xEB, 0xBA};
    std::copy(a.begin(), a.end(), code.begin());
    std::copy(b.begin(), b.end(), code.begin() + 0x20);
    std::copy(c.begin(), c.end(), code.begin() + 0x40);
    return code;
}

// The same with inc si ; xor bx,ax in A.
inline Bytes ChainedBlocks() {
    static constexpr uint8_t kMiddle[3] = {0x46, 0x31, 0xC3};
    return ChainedBlocksWith(kMiddle);
}

// A handler of INC (E)BP ; IRET(D) for hardware interrupt `vector`: the
// real-mode vector's, or in 32-bit code an interrupt gate in the table
// InstallFaultHandler sets up.
inline void CountingInterruptHandler(Twin& t, bool is32, uint8_t vector) {
    if (!is32) {
        RealHandler(t, vector, {0x45});
        return;
    }
    t.Each([&](InterpMachine& m) {
        InstallFaultHandler(m);
        constexpr uint32_t kAt = 0x8900;
        const uint8_t gate[8] = {uint8_t(kAt), uint8_t(kAt >> 8), 0x08, 0, 0, 0x8E, 0, 0};
        std::memcpy(m.Ram() + 0x9000 + 8 * vector, gate, 8);
        m.Poke(kAt, {0x45, 0xCF});
    });
}

// Code bytes, and a value's low `bytes` bytes little-endian, for the
// programs the tables put together.
inline void Append(Bytes& code, std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); }

inline void AppendValue(Bytes& code, uint32_t value, unsigned bytes = 4) {
    for (unsigned k = 0; k < bytes; ++k) code.push_back(uint8_t(value >> (8 * k)));
}

// Bytes of a pattern from seed, so that two pages filled apart differ.
inline void FillPattern(uint8_t* at, uint32_t bytes, uint8_t seed) {
    for (uint32_t i = 0; i < bytes; ++i) at[i] = uint8_t(seed + 0x3B * i + (i >> 5));
}

// The machine's RAM ending at ram_end with region's page (the 4 KiB at
// page, writable or not) behind it, the video pages not reached directly;
// the last page of RAM and the page past its end (left unused) filled with
// patterns of their own.
inline void EndRamAtAnotherPage(InterpMachine& m, uint32_t ram_end, int32_t region, uint8_t* page, bool writable) {
    FillPattern(page, 0x1000, 0xC5);
    m.bus.Reset();
    ASSERT_TRUE(m.bus.AddRegion(kRegionMainRam, "RAM", m.Ram(), m.Ram(), ram_end, 0,
                                MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
    ASSERT_TRUE(
        m.bus.AddRegion(region, "other", page, writable ? page : nullptr, 0x1000, ram_end,
                        MemoryRegion::kReadable | (writable ? MemoryRegion::kWritable : 0) | MemoryRegion::kMapped));
    m.bus.SetDirectVideoPages(false);
    m.cpu.SyncMemoryMap();
    m.cpu.fetch.length = 0;
    FillPattern(m.Ram() + ram_end - 0x1000, 0x1000, 0x11);
    FillPattern(m.Ram() + ram_end, 0x1000, 0x77);
}

// A Pentium loop's twin at a wait per access: blocks made once the loop's
// jump targets are counted, and with interrupts the counting handler at
// vector.
inline void PentiumLoopSetUp(Twin& t, uint32_t wait, bool interrupts, bool is32, uint8_t vector) {
    t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = wait;
    t.a.cpu.dynarec->compile_threshold = 3;
    if (interrupts) CountingInterruptHandler(t, is32, vector);
}

// Interrupt `vector` raised in both machines where the interpreted one
// takes it (IF set, outside an interrupt shadow, not halted), its cycles
// and the timing state compared; slice names the slice it follows.
inline void RaiseInBothWhereTaken(Twin& t, uint8_t vector, int slice) {
    if (!(t.b.cpu.eflags & EFLAGS_IF) || t.b.cpu.shadow_count || t.b.cpu.halted) return;
    const uint32_t ca = t.a.cpu.RaiseInterrupt(vector, &t.a.context, 0);
    const uint32_t cb = t.b.cpu.RaiseInterrupt(vector, &t.b.context, 0);
    ASSERT_EQ(ca, cb) << "interrupt after slice " << slice;
    ExpectSameTimingState(t.a.cpu, t.b.cpu);
}

// Slices of 1 to max_cycles cycles (their lengths drawn from a seed of
// max_cycles), compared after each, until the interpreted machine halts or
// 40000 ran; after the slices that end with IF set outside an interrupt
// shadow (every third of them when max_cycles is below 300), interrupt
// `vector` raised in both, its cycles and the timing state compared.
inline void RunTakingInterrupts(Twin& t, uint32_t max_cycles, uint8_t vector) {
    std::mt19937 lengths(max_cycles);
    for (int i = 0; i < 40000 && !t.b.cpu.halted; ++i) {
        t.RunAndCompare(1, 1 + lengths() % max_cycles, false);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (max_cycles < 300 && i % 3 != 2) continue;
        RaiseInBothWhereTaken(t, vector, i);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
}

// A real-mode loop placed in t run to its end taking interrupts
// (RunTakingInterrupts) with IF set and the counting handler at vector;
// fails unless the interpreted machine halted and BP, which the handler
// counts in, ended above 400h.
inline void RunRealLoopTakingInterrupts(Twin& t, uint32_t slice, uint8_t vector) {
    CountingInterruptHandler(t, false, vector);
    t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
    RunTakingInterrupts(t, slice, vector);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
    EXPECT_GT(t.b.cpu.regs[5], 0x400u) << "no interrupt was taken";
}

// A loop of string elements placed in t run to its end taking interrupts
// (RunTakingInterrupts) with the counting handler at vector: IF set and, in
// flat 32-bit code, ESI at 30000h and EDI at 38000h; fails unless the
// interpreted machine halted and the handler ran.
inline void RunStringWalkTakingInterrupts(Twin& t, bool is32, uint32_t slice, uint8_t vector) {
    CountingInterruptHandler(t, is32, vector);
    t.Each([&](InterpMachine& m) {
        m.cpu.eflags |= EFLAGS_IF;
        if (is32) {
            m.cpu.regs[6] = 0x30000;
            m.cpu.regs[7] = 0x38000;
        }
    });
    const uint32_t bp = t.b.cpu.regs[5];
    RunTakingInterrupts(t, slice, vector);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
    EXPECT_GT(t.a.cpu.regs[5], bp) << "no interrupt was taken";
}

// Each case of a table of fully timed 486 run members (its ModesOf and
// Prepare, found beside the case's type) run on the cached 486 loop in every
// mode it takes, in slices of up to 6 and 300 cycles taking interrupts, the
// counting handler at 1Eh; fails unless an interrupt was taken and, where
// joins(case, slice) holds, a run counted a member's outcome (`what` names
// the member in the message).
template <class Cases, class Joins>
void RunTimedRunCasesTakingInterrupts(const Cases& cases, Joins joins, const char* what) {
    for (const auto& c : cases) {
        for (const Mode mode : ModesOf(c)) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << ", mode " << int(mode) << ", slices up to " << slice << " cycles");
                Twin t(mode, 4, Timing::kFull486Cached);
                CountingInterruptHandler(t, !c.real, 0x1E);
                Prepare(t, c, mode, 300);
                t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
                const uint32_t handled_before = t.a.cpu.regs[5];
                RunTakingInterrupts(t, slice, 0x1E);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_NE(t.a.cpu.regs[5], handled_before) << "no interrupt was taken";
                if (joins(c, slice)) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_outcomes_compiled, 0u) << "no " << what << " joined a run";
                }
            }
        }
    }
}

// A loop placed to end in HLT run on both machines to its end: with
// `interrupts` as RunTakingInterrupts does, else in rounds of slices of up
// to `slice` cycles; fails unless the interpreted one halted.
inline void RunLoopToItsHalt(Twin& t, uint32_t slice, bool interrupts, uint8_t vector) {
    if (interrupts) {
        RunTakingInterrupts(t, slice, vector);
    } else {
        for (int round = 0; round < 400 && !t.b.cpu.halted; ++round) {
            t.RunAndCompare(slice == 6 ? 100 : 10, slice);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
}

// A 486 loop of the run tables to its HLT: the loop of counted cycles as
// RunLoopToItsHalt runs it, the fully timed loops in `slices` slices of up to
// `slice` cycles, each compared with the last instruction's step too (they
// keep it as the interpreter's).
inline void RunTimedRunLoopToItsHalt(Twin& t, Timing timing, uint32_t slice, int slices) {
    if (timing == Timing::kCycles486)
        RunLoopToItsHalt(t, slice, false, 0);
    else
        t.RunSlicesWithSteps(slice, slices);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
}

// The registers the along-jump loops' cases start from besides ECX and EBX
// (StartAlongJumpLoop): EAX, EDX, ESI and EDI.
inline void SetAlongJumpOperands(Twin& t) {
    t.Each([](InterpMachine& m) {
        m.cpu.regs[0] = 0x9E37;
        m.cpu.regs[2] = 0x1234;
        m.cpu.regs[6] = 0x7A5;
        m.cpu.regs[7] = 0x8000;
    });
}

// Both machines run in step until the interpreted one halts: with
// `interrupts` as RunTakingInterrupts does, else in rounds of slices of up
// to `slice` cycles (4000 rounds at most), `between(round)` called after
// each to change code or data on both. Stops at the first fatal failure.
template <typename Between>
void RunChangingBetweenRounds(Twin& t, uint32_t slice, bool interrupts, uint8_t vector, Between between) {
    if (interrupts) {
        RunTakingInterrupts(t, slice, vector);
        return;
    }
    for (int round = 0; round < 4000 && !t.b.cpu.halted; ++round) {
        t.RunAndCompare(slice == 6 ? 20 : 4, slice);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        between(round);
    }
}

// A page's kind in the bus's own map, whose kinds the timing model then
// reads (as it does outside these machines), and a new map for it.
inline void MapPageKind(Twin& t, uint32_t page, uint8_t kind) {
    t.kinds[page] = kind;
    t.Each([&](InterpMachine& m) {
        m.bus.page_kinds[page] = kind;
        m.bus.page_map_generation = ++m.bus.map_generation;
        m.cpu.SyncMemoryMap();
    });
}

// Rounds of slices of up to `slice` cycles until both machines halt, the
// page's kind turned into other_kind and back between them. Stops at the
// first fatal failure.
inline void RunTurningAPageKind(Twin& t, uint32_t page, uint8_t other_kind, uint32_t slice) {
    const uint8_t kind = t.kinds[page];
    for (int round = 0; round < 400 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
        t.RunAndCompare(slice == 6 ? 30 : 2, slice);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        MapPageKind(t, page, (round & 1) ? kind : other_kind);
    }
}

// A program placed at `start` (linear) run on both machines from there to
// its HLT at `halt` (linear), in slices of 1 to 6 cycles or of up to 300
// (`slice`), taking the counting handler's interrupts at `vector` when
// `interrupts`. In paged mode without interrupts the fault handler is
// installed (the counting handler's set-up installs it otherwise); with
// `faults` the page at 6E000h is not present and the program must stop in
// that handler with CR2 there. Stops at the first fatal failure.
inline void RunPlacedProgramToItsHalt(Twin& t, Mode mode, const Bytes& code, uint32_t start, uint32_t halt,
                                      uint32_t slice, bool interrupts, bool faults, uint8_t vector) {
    constexpr uint32_t kPageTable = 0x181000;  // SetFlatPaged's
    const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
    t.Each([&](InterpMachine& m) {
        m.cpu.eip = start - cs_base;
        m.cpu.fetch.length = 0;
        m.cpu.regs[5] = 0;
        if (mode == Mode::kPaged32 && !interrupts) InstallFaultHandler(m);
        if (faults) {
            const uint32_t pte = 0x6E000 | 6;
            std::memcpy(m.Ram() + kPageTable + (0x6E000 >> 12) * 4, &pte, 4);
            m.cpu.FlushTlb();
        }
    });
    t.Place(code, start);
    RunLoopToItsHalt(t, slice, interrupts, vector);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(t.b.cpu.halted);
    if (faults) {
        // The fault's handler halts with CR2 in EDI.
        EXPECT_EQ(t.b.cpu.cr2, 0x6E000u);
    } else {
        EXPECT_EQ(t.b.cpu.eip, halt + 1 - cs_base) << "ran to the program's HLT";
    }
}

// A loop's case on each 486 loop (the cycle tables, fully timed, and fully
// timed with the cache) in slices of 1-6 cycles and of up to 300, in step
// with the interpreter: `setup` prepares the fresh twin, `after` checks it
// once the slices ran. Stops at the first fatal failure.
inline void RunOn486Loops(const std::string& what, Mode mode, const std::function<void(Twin&)>& setup,
                          const std::function<void(Twin&, Timing)>& after) {
    for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << what << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(mode, 4, timing);
            setup(t);
            t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
            if (::testing::Test::HasFatalFailure()) return;
            after(t, timing);
        }
    }
}

// A block made along a jump (a forward jump taken on most passes) on every
// run loop: the basic one, the 386 bus, the 486 cycle tables, fully timed
// with the cache off and on, and the Pentium's.
inline constexpr Timing kAlongJumpLoops[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                                             Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// Every jump of every run memo is linked to the start its record and mask
// meet, the last one first, as a run's start would compare them, of its own
// memo or of the memo of the run it leads into (a loop's copied tail); a
// jump back in place goes on from that start without comparing.
// The jumps of memo r's start `from` (all but `except`).
inline void ExpectStartLinksMeet(const PentiumRunMemo& m, const PentiumRunMemo::Start& from, uint32_t r,
                                 uint32_t except = ~0u) {
    for (uint32_t k = 0; k < m.branches; ++k) {
        if (k == except) continue;
        const PentiumRunMemo& into = m.into[k] ? *m.into[k] : m;
        const PentiumRunMemo::Taken& t = from.taken[k];
        const PentiumRunMemo::Start* meets = nullptr;
        for (const PentiumRunMemo::Start* to : {&into.last, &into.earlier})
            if (!meets && to->pair_in == t.pair_out && to->interlock_in == t.interlock_out) meets = to;
        EXPECT_EQ(t.next, meets) << "memo " << r << ", jump " << k;
    }
}

inline void ExpectLinksMeetTheirStarts(const Dynarec& d) {
    for (uint32_t r = 0; r < d.pentium_runs_used; ++r) {
        const PentiumRunMemo& m = d.pentium_runs[r];
        for (const PentiumRunMemo::Start* from : {&m.last, &m.earlier}) ExpectStartLinksMeet(m, *from, r);
    }
}

// `body` on a fresh twin for each mode (real, flat 32-bit, paged), each of
// kAlongJumpLoops and slices of up to 6 and of up to 300 cycles, under a
// trace naming `what` and them; the twin's exits are weighed after 32
// passes. Stops at the first fatal failure.
inline void ForEachAlongJumpRun(const std::string& what,
                                const std::function<void(Twin&, Mode, Timing, uint32_t slice)>& body) {
    for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
        for (const Timing timing : kAlongJumpLoops) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << what << ", mode " << int(mode) << ", loop " << int(timing)
                                                << ", slices up to " << slice);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.a.cpu.dynarec->weigh_passes = 32;
                body(t, mode, timing, slice);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Up to `rounds` rounds of slices while the program runs: in slices of up
// to 300 cycles (a pass cut at a slice's end counts as not taken) until the
// block along the jump is made or 24 rounds went by, then in the run's own
// slices, the exits weighed after each and `between(round, made)` called.
// Stops at the first fatal failure.
inline void RunAlongJumpRounds(Twin& t, uint32_t slice, int rounds, const std::function<void(int, bool)>& between) {
    Dynarec& d = *t.a.cpu.dynarec;
    for (int round = 0; round < rounds && !t.b.cpu.halted && !t.b.cpu.shutdown; ++round) {
        const bool made = d.blocks_along_jumps > 0 || round >= 24;
        t.RunAndCompare(slice == 6 && made ? 40 : 2, made ? slice : 300);
        if (::testing::Test::HasFatalFailure()) return;
        d.WeighExitCounts();
        between(round, made);
    }
}

// The page whose end the loops along a jump are placed by, and a loop's
// start `page_end_at` bytes before that end (0: mid-page).
inline uint32_t AlongJumpPage(Mode mode) { return Is32(mode) ? 0x21000 : 0x11000; }
inline uint32_t AlongJumpStart(Mode mode, uint32_t page_end_at) {
    return AlongJumpPage(mode) - (page_end_at ? page_end_at : 0xC00);
}

// Both machines set to run the loop placed at linear `start`: ECX its
// passes' count (1500), EBX the mask that picks the passes taking the rare
// way, and with paging on the fault handler installed.
inline void StartAlongJumpLoop(Twin& t, Mode mode, uint32_t start, uint32_t mask) {
    const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
    t.Each([&](InterpMachine& m) {
        m.cpu.eip = start - cs_base;
        m.cpu.fetch.length = 0;
        m.cpu.regs[1] = 1500;
        m.cpu.regs[3] = mask;
        if (mode == Mode::kPaged32) InstallFaultHandler(m);
    });
}
