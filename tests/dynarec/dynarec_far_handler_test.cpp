// A dispatch through a table of handlers, one of them on the next page:
// the dispatch's exit finds each handler's chained entry through the table
// of targets. A small bytecode interpreter in flat 32-bit code, with paging
// off and on, runs in lockstep with the interpreter on every run loop, in
// slices of 1-6 cycles and of up to 300, while its table is rewritten
// between passes, every block is dropped, a handler the exit leads to is
// rewritten (its block dropped while the table still names it), and then
// the handler on the next page is put past the CS limit or its page is
// unmapped: the dispatch to it faults as the interpreter's does.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// At 20000h (ORG), flat: r0 = 40 numbers; the Collatz steps of each down
// to 1 counted in r2 by bytecode at 20108h (stack at 50000h, growing down):
//   next:   movzx eax,byte [esi] ; inc esi ; jmp [eax*4+handlers]
//   op_pushi, op_load, op_store, op_add, op_sub, op_and, op_shr1, op_jz,
//   op_jnz, op_jmp, op_halt (ret), op_add2 (op_add again): each a few
//   instructions and JMP next; DUP at 21000h on the next page.
// The bytecode's second is DUP: the far handler runs from the first pass on.
const Bytes kVm = {
    0xC7, 0x05, 0xF8, 0x00, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00, 0xC7, 0x05, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xBE, 0x08, 0x01, 0x02, 0x00, 0xBF, 0x00, 0x00, 0x05, 0x00, 0xE8, 0x01, 0x00, 0x00, 0x00, 0xF4, 0x0F, 0xB6,
    0x06, 0x46, 0xFF, 0x24, 0x85, 0xC4, 0x00, 0x02, 0x00, 0x8B, 0x06, 0x83, 0xC6, 0x04, 0x83, 0xEF, 0x04, 0x89, 0x07,
    0xEB, 0xE9, 0x0F, 0xB6, 0x06, 0x46, 0x8B, 0x04, 0x85, 0xF8, 0x00, 0x02, 0x00, 0x83, 0xEF, 0x04, 0x89, 0x07, 0xEB,
    0xD7, 0x0F, 0xB6, 0x06, 0x46, 0x8B, 0x1F, 0x83, 0xC7, 0x04, 0x89, 0x1C, 0x85, 0xF8, 0x00, 0x02, 0x00, 0xEB, 0xC5,
    0x8B, 0x07, 0x83, 0xC7, 0x04, 0x01, 0x07, 0xEB, 0xBC, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x29, 0x07, 0xEB, 0xB3, 0x8B,
    0x07, 0x83, 0xC7, 0x04, 0x21, 0x07, 0xEB, 0xAA, 0xD1, 0x2F, 0xEB, 0xA6, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x01, 0x07,
    0xEB, 0x9D, 0x0F, 0xBF, 0x1E, 0x83, 0xC6, 0x02, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x85, 0xC0, 0x75, 0x8E, 0x01, 0xDE,
    0xEB, 0x8A, 0x0F, 0xBF, 0x1E, 0x83, 0xC6, 0x02, 0x8B, 0x07, 0x83, 0xC7, 0x04, 0x85, 0xC0, 0x0F, 0x84, 0x77, 0xFF,
    0xFF, 0xFF, 0x01, 0xDE, 0xE9, 0x70, 0xFF, 0xFF, 0xFF, 0x0F, 0xBF, 0x1E, 0x83, 0xC6, 0x02, 0x01, 0xDE, 0xE9, 0x63,
    0xFF, 0xFF, 0xFF, 0xC3, 0x90, 0x90, 0x2F, 0x00, 0x02, 0x00, 0x3B, 0x00, 0x02, 0x00, 0x4D, 0x00, 0x02, 0x00, 0x5F,
    0x00, 0x02, 0x00, 0x68, 0x00, 0x02, 0x00, 0x71, 0x00, 0x02, 0x00, 0x7A, 0x00, 0x02, 0x00, 0x00, 0x10, 0x02, 0x00,
    0x87, 0x00, 0x02, 0x00, 0x9A, 0x00, 0x02, 0x00, 0xB4, 0x00, 0x02, 0x00, 0xC1, 0x00, 0x02, 0x00, 0x7E, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x07, 0x02, 0x01, 0x02, 0x03, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x08, 0x2F, 0x00, 0x01, 0x01, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x05, 0x08, 0x12, 0x00, 0x01, 0x01, 0x07, 0x03, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x03, 0x02, 0x01, 0x0A, 0x05, 0x00, 0x01, 0x01, 0x06, 0x02, 0x01, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x03, 0x02, 0x02, 0x0A, 0xC6, 0xFF, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x07, 0x02, 0x00, 0x09, 0xB1,
    0xFF, 0x0B,
};
const Bytes kFarDup = {
    0x8B, 0x07, 0x83, 0xEF, 0x04, 0x89, 0x07, 0xE9, 0x18, 0xF0, 0xFF, 0xFF,
};
constexpr uint32_t kAt = 0x20000, kFarAt = 0x21000;
constexpr uint32_t kAddEntry = kAt + 0xD0;  // the table's ADD
constexpr uint32_t kOpAdd = kAt + 0x5F, kOpAdd2 = kAt + 0x7E;
constexpr uint32_t kLoadSub = kAt + 0x46;  // op_load's SUB EDI,4
constexpr uint32_t kPte = 0x181000;        // SetFlatPaged's page table

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

void Put32(Twin& t, uint32_t at, uint32_t value) {
    t.Each([&](InterpMachine& m) { std::memcpy(m.Ram() + at, &value, 4); });
}

}  // namespace

TEST(DynarecComputedExits, AHandlerOutOfReachFaultsAsTheInterpreterDoes) {
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
        for (const Timing timing : kTimings)
            for (const uint32_t slice : {300u, 6u}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << ", loop " << int(timing) << ", slices 1-" << slice);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                Dynarec& d = *t.a.cpu.dynarec;
                t.Each([&](InterpMachine& m) {
                    InstallFaultHandler(m);
                    // #GP through the page fault's gate too.
                    std::memcpy(m.Ram() + 0x9000 + 8 * 13, m.Ram() + 0x9000 + 8 * 14, 8);
                });
                t.Place(kFarDup, kFarAt);
                t.Place(kVm, kAt);
                const int slices = slice == 6 ? 4000 : 400;
                t.RunAndCompare(slices, slice);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_FALSE(t.b.cpu.halted) << "the changes land before the end";
                if (slice != 6) {
                    EXPECT_GE(d.computed_exits_compiled, 1u);
                }
                // The table's ADD sent to the other copy and back, pass by pass.
                for (int turn = 0; turn < 6; ++turn) {
                    Put32(t, kAddEntry, turn % 2 ? kOpAdd : kOpAdd2);
                    t.RunAndCompare(slices / 8, slice);
                    ASSERT_FALSE(HasFatalFailure());
                }
                // Every block dropped with its code (as a change of the memory
                // layout drops them), the table of targets with them.
                d.Flush();
                t.RunAndCompare(slices / 4, slice);
                ASSERT_FALSE(HasFatalFailure());
                // op_load (the handler run most) made again: SUB EDI,4 as ADD EDI,-4.
                t.Each([&](InterpMachine& m) {
                    const uint8_t add[] = {0x83, 0xC7, 0xFC};
                    std::memcpy(m.Ram() + kLoadSub, add, 3);
                });
                t.RunAndCompare(slices / 2, slice);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_FALSE(t.b.cpu.halted);
                // The far DUP out of reach: its page unmapped, or past the CS
                // limit; the fault's handler halts with CR2 in EDI.
                t.Each([&](InterpMachine& m) {
                    if (mode == Mode::kPaged32) {
                        const uint32_t pte = kFarAt | 6;
                        std::memcpy(m.Ram() + kPte + (kFarAt >> 12) * 4, &pte, 4);
                        m.cpu.FlushTlb();
                    } else {
                        m.cpu.seg[SEG_CS].limit = kFarAt - 1;
                        m.cpu.OnCodeSegmentChanged();
                    }
                });
                t.RunAndCompare(slice == 6 ? 20000 : 2000, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.b.cpu.eip, 0x8804u) << "halted in the fault's handler";
                if (mode == Mode::kPaged32) {
                    EXPECT_EQ(t.a.cpu.regs[7], kFarAt);
                }
                ExpectIndirectTargetsCurrent(d);
            }
}
