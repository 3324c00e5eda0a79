// The same code reached through two code segment bases in real mode: the
// same linear address at two EIPs. A block's code holds EIPs counted from
// the one it was made at, so each EIP has a block of its own, and no link
// from a block made at one base may lead into one made at the other: the
// chain in C++, the patched jumps into a block's entries, the computed
// exits' table of chained entries and the lookup's recent slots all keep
// the two apart. A small program that switches its code segment base by a
// far jump every pass runs in lockstep with the interpreter.

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// At 1000:0100 (its data at DS:20h and DS:40h; CX passes):
//   top:    mov bx,cx ; and bx,3 ; shl bx,1 ; call get_ip
//   after:  add bp,[bx+40h] ; jmp bp         (to h0-h3 by their distance)
//   h0:     add dx,ax ; inc ax ; jmp join
//   h1:     call sub1 ; inc di ; jmp join
//   h2:     xor dx,di ; rol ax,1 ; jmp join
//   h3:     sub ax,dx ; call sub1
//   join:   call 1000h:farsub ; call get_ip  (BP: where it returned to)
//           test cl,2 ; jz even ; sub dx,5
//   even:   xor si,4 ; jmp far [si+20h]      (to next, through one base or the other)
//   next:   test cl,4 ; jnz over ; add dx,3  (each way at both bases, as join's)
//   over:   dec cx ; jnz top ; hlt
//   get_ip: pop bp ; push bp ; ret
//   sub1:   add ax,dx ; adc di,ax ; ret
//   farsub: rol ax,1 ; xor ax,si ; retf      (back to the base the pass runs at)
// Every transfer but the far ones is relative or computed from EIP, so the
// program runs the same at 1000:0100 and at 0FFF:0110.
const Bytes kTwoBases = {0x89, 0xCB, 0x83, 0xE3, 0x03, 0xD1, 0xE3, 0xE8, 0x3D, 0x00, 0x03, 0x6F, 0x40, 0xFF,
                         0xE5, 0x01, 0xC2, 0x40, 0xEB, 0x11, 0xE8, 0x33, 0x00, 0x47, 0xEB, 0x0B, 0x31, 0xFA,
                         0xD1, 0xC0, 0xEB, 0x05, 0x29, 0xD0, 0xE8, 0x25, 0x00, 0x9A, 0x4F, 0x01, 0x00, 0x10,
                         0xE8, 0x1A, 0x00, 0xF6, 0xC1, 0x02, 0x74, 0x03, 0x83, 0xEA, 0x05, 0x83, 0xF6, 0x04,
                         0xFF, 0x6C, 0x20, 0xF6, 0xC1, 0x04, 0x75, 0x03, 0x83, 0xC2, 0x03, 0x49, 0x75, 0xBA,
                         0xF4, 0x5D, 0x55, 0xC3, 0x01, 0xD0, 0x11, 0xC7, 0xC3, 0xD1, 0xC0, 0x31, 0xF0, 0xCB};
// h0-h3 less `after`, at DS:40h.
const Bytes kHandlerDistances = {0x05, 0x00, 0x0A, 0x00, 0x10, 0x00, 0x16, 0x00};
constexpr uint16_t kNextAt = 0x013B;  // `next` at CS 1000h

Bytes FarPointer(uint16_t segment) {
    const uint16_t offset = uint16_t(kNextAt + (0x1000 - segment) * 16);
    return {uint8_t(offset), uint8_t(offset >> 8), uint8_t(segment), uint8_t(segment >> 8)};
}

// Linear addresses that have blocks made at more than one EIP.
uint32_t AddressesAtTwoEips(const Dynarec& d) {
    std::set<std::pair<uint32_t, uint32_t>> made;
    std::set<uint32_t> twice;
    for (uint32_t i = 0; i < d.block_count; ++i) {
        const DynarecBlock& b = d.blocks[i];
        if (b.status != Dynarec::kCompiled) continue;
        for (const auto& [linear, eip] : made)
            if (linear == b.linear && eip != b.eip) twice.insert(linear);
        made.insert({b.linear, b.eip});
    }
    return uint32_t(twice.size());
}

}  // namespace

// The program in every run loop, in slices long enough for whole chains and
// of 1-6 cycles. Rows: the far jump goes to the other base every pass (the
// first pass at 1000h, then 0FFFh, 1000h, ...), or to 0FFFh every time (the
// base moves once, after the blocks of the first pass were made and
// linked), also with the exits of computed transfers made as plain
// patched ones. Each pass crosses every kind of exit at the other base: the
// far jump's into `next`, the RETF's from the one block of farsub back to
// the same linear address at either EIP, the relative ones, the RETs and
// the JMP BP through the table of chained entries, and the chain in C++.
TEST(DynarecCodeBase, CodeReachedThroughTwoCodeSegmentBasesMatchesTheInterpreter) {
    struct Row {
        const char* what;
        uint16_t first, second;  // the far jump's segments, in turn
        bool computed_exits;     // off: the RETs and JMP BP leave through patched jumps only
    };
    const Row rows[] = {
        {"the base switched every pass", 0x0FFF, 0x1000, true},
        {"the base moved once", 0x0FFF, 0x0FFF, true},
        {"the base switched every pass, no computed exits", 0x0FFF, 0x1000, false},
    };
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486Cached,
                              Timing::kPentium};
    for (const Row& row : rows) {
        for (const Timing timing : timings) {
            for (const uint32_t slice : {3000u, 6u}) {
                SCOPED_TRACE(testing::Message() << row.what << ", loop " << int(timing) << ", slices " << slice);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                Dynarec& d = *t.a.cpu.dynarec;
                d.computed_exits = row.computed_exits;
                ASSERT_EQ(t.a.cpu.seg[SEG_CS].selector, 0x1000);
                ASSERT_EQ(t.a.cpu.eip, 0x100u);
                const bool whole = slice != 6;
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[1] = whole ? 3000 : 60;  // CX
                    m.cpu.regs[6] = 0;                  // SI
                });
                // SI 4 on the first pass's far jump, 0 on the next.
                const uint32_t data = t.a.Linear(SEG_DS, 0);
                t.Place(FarPointer(row.second), data + 0x20);
                t.Place(FarPointer(row.first), data + 0x24);
                t.Place(kHandlerDistances, data + 0x40);
                t.Place(kTwoBases);
                t.RunAndCompare(whole ? 400 : 20000, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                EXPECT_EQ(t.a.cpu.regs[1] & 0xFFFF, 0u);
                ExpectIndirectTargetsCurrent(d);
                if (row.first != row.second) {
                    EXPECT_GE(AddressesAtTwoEips(d), 5u) << "the same code made at both bases";
                }
                if (whole) {
                    EXPECT_GT(d.native_transfers, 4 * d.run_loop_entries)
                        << d.native_transfers << " through patched jumps and looked-up exits, " << d.run_loop_entries
                        << " from the run loop";
                }
            }
        }
    }
}
