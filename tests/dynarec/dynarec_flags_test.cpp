// Status flags a block leaves to its exits: the plan of which instruction
// computes its flags and what each exit recomputes, and compiled code
// against the interpreter where the flags of ALU chains are read late (by a
// conditional jump several instructions on, ADC and SBB, PUSHF, LAHF and
// SETcc, instructions run by the interpreter) or only by an exit: a slice
// that ends anywhere, a conditional jump that leaves, a memory operand the
// fast path refuses or that faults.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "cpu/dynarec/dynarec_flags.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kAll = 0x8D5;

struct PlanCase {
    const char* what;
    std::vector<FlagUse> uses;
    std::vector<uint8_t> compute;
    // Per position 0..n: the masks its exit recomputes, in the order listed.
    std::vector<std::vector<uint32_t>> exits;
};

FlagUse Use(FlagForm form, uint8_t op, uint8_t reg = 0, unsigned size = 2) { return FlagUseOf(form, op, reg, size); }

// A made-up deferrable instruction writing only the given flags.
FlagUse Writes(uint32_t flags) { return {0, flags, 0, 4}; }

// A multiply keeping its operands computes CF and OF in line unless the
// plan leaves them to the exits too.
void ExpectMultipliesSetTheirCarryAsPlanned(const std::vector<FlagUse>& uses, const BlockFlagPlan& plan) {
    for (uint32_t i = 0; i < uses.size(); ++i) {
        if (uses[i].op != HostEmitter::kMultiplyFlags || plan.save_offset[i] < 0) continue;
        bool carry_left = false;
        for (uint32_t k = plan.first[i + 1]; k < plan.first[i + 2]; ++k)
            carry_left = carry_left || (plan.items[k].mask & 0x801);
        EXPECT_EQ((plan.save_offset[i] & kSaveLeavesCarry) != 0, carry_left) << "multiply at " << i;
    }
}

TEST(DynarecFlags, PlanLeavesToExitsOnlyWhatTheyCanSee) {
    const FlagUse add = Use(FlagForm::kRegister, 0x01);          // add r/m16,r16
    const FlagUse sub_imm = Use(FlagForm::kRegister, 0x83, 5);   // sub r/m16,imm8
    const FlagUse inc = Use(FlagForm::kRegister, 0x40);          // inc ax
    const FlagUse adc = Use(FlagForm::kRegister, 0x11);          // adc r/m16,r16
    const FlagUse mov = Use(FlagForm::kRegister, 0x89);          // mov r/m16,r16
    const FlagUse load = Use(FlagForm::kMemory, 0x8B);           // mov r16,[m]
    const FlagUse cmp_memory = Use(FlagForm::kMemory, 0x3B);     // cmp r16,[m]
    const FlagUse add_to_memory = Use(FlagForm::kMemory, 0x01);  // add [m],r16
    const FlagUse push = Use(FlagForm::kStack, 0x50);            // push ax
    const FlagUse pop = Use(FlagForm::kStack, 0x5B);             // pop bx
    const FlagUse push_immediate = Use(FlagForm::kStack, 0x6A);  // push imm8
    const FlagUse jz = Use(FlagForm::kShortJcc, 0x74);           // reads ZF
    const FlagUse jl = Use(FlagForm::kShortJcc, 0x7C);           // reads SF and OF
    const FlagUse other = Use(FlagForm::kOther, 0x9C);           // pushf or any unknown form
    const FlagUse shl = Use(FlagForm::kInlineArith, 0xC1, 4);    // shl r/m16,imm8
    const FlagUse rol = Use(FlagForm::kInlineArith, 0xC1, 0);    // rol r/m16,imm8
    const FlagUse imul = Use(FlagForm::kInlineArith, 0xF7, 4);   // any multiply in line
    const FlagUse shl_in_line = ShiftFlagUse(4, 2, 5);           // shl r16,5
    const FlagUse sar_in_line = ShiftFlagUse(7, 1, 3);           // sar r8,3
    const FlagUse ror_in_line = ShiftFlagUse(1, 4, 31);          // ror r32,31
    const std::vector<PlanCase> cases = {
        {"a compare read by the jump after it computes", {add, jz, mov}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"ADD, a load that may fault, SUB: the ADD's flags wait in a slot",
         {add, load, sub_imm},
         {0, 1, 1},
         {{}, {kAll}, {kAll}, {}}},
        {"a jump three instructions on reads the first writer's flags",
         {sub_imm, mov, load, jl, add},
         {1, 1, 1, 1, 1},
         {{}, {}, {}, {}, {}, {}}},
        {"INC over ADD leaves the ADD's carry pending beside its own flags",
         {add, inc, sub_imm},
         {0, 0, 1},
         {{}, {kAll}, {0x001, 0x8D4}, {}}},
        {"ADC reads the carry: the writer before it computes", {add, adc, add}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"an unknown form reads every flag", {add, other, add}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"a compare with memory ends the pending range and waits in a slot itself",
         {add, cmp_memory, add},
         {0, 0, 1},
         {{}, {kAll}, {kAll}, {}}},
        {"a compare with memory read by the jump after it computes",
         {cmp_memory, jz, add},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"ADC from memory reads the carry: the writer before it computes",
         {add, Use(FlagForm::kMemory, 0x13), add},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"an ALU write to memory waits in a slot like a compare with memory",
         {add, add_to_memory, add},
         {0, 0, 1},
         {{}, {kAll}, {kAll}, {}}},
        {"ADC into memory reads the carry and computes",
         {add, Use(FlagForm::kMemory, 0x11), add},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"PUSH and POP leave the flags pending across them",
         {add, push, pop, push_immediate, sub_imm},
         {0, 1, 1, 1, 1},
         {{}, {kAll}, {kAll}, {kAll}, {kAll}, {}}},
        {"a jump after PUSH reads the flags of the writer before it", {add, push, jz}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"CALL and RET read every flag", {add, Use(FlagForm::kStack, 0xE8), add}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"the block's end reads every flag", {add, mov}, {1, 1}, {{}, {}, {}}},
        {"a shift by a constant writes every flag: the ADD before it waits in a slot",
         {add, shl, jz},
         {0, 1, 1},
         {{}, {kAll}, {}, {}}},
        {"a rotate writes CF and OF only: the ADD's others stay pending across it",
         {add, rol, add},
         {0, 1, 1},
         {{}, {kAll}, {0x0D4}, {}}},
        {"a jump after a rotate reads the ZF of the ADD before it", {add, rol, jz}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"BSF read by JZ sets ZF in line and leaves the others to the exits",
         {BitScanFlagUse(true, 4), jz, add},
         {0, 1, 1},
         {{}, {0x895}, {0x895}, {}}},
        {"BSR read by JL computes", {BitScanFlagUse(false, 2), jl, add}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"BSR's SF, AF and PF stay pending past a rotate, which writes CF and OF",
         {BitScanFlagUse(false, 4), rol, add},
         {0, 1, 1},
         {{}, {0x895}, {0x094}, {}}},
        {"a rotate by CL whose CF and OF the ADD after writes over leaves them to the exits",
         {ShiftClFlagUse(0, 4), add},
         {0, 1},
         {{}, {0x801}, {}}},
        {"a shift by CL read by JZ computes", {ShiftClFlagUse(4, 2), jz, add}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"SHLD by a constant leaves its SF, ZF, AF and PF pending past a rotate",
         {ShiftDoubleFlagUse(true, 4, 7), rol, add},
         {0, 1, 1},
         {{}, {kAll}, {0x0D4}, {}}},
        {"BT read by ADC sets CF in line and leaves OF to the exits",
         {BitTestFlagUse(4), adc, add},
         {0, 1, 1},
         {{}, {0x800}, {}, {}}},
        {"BT read by JO computes",
         {BitTestFlagUse(2), Use(FlagForm::kShortJcc, 0x70), add},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"BT keeps the SF of the ADD before it pending beside its own OF",
         {add, BitTestFlagUse(4), sub_imm},
         {0, 0, 1},
         {{}, {kAll}, {0x0D4, 0x800}, {}}},
        {"a shift translated in line waits in a slot until the SUB writes over it",
         {shl_in_line, load, sub_imm},
         {0, 1, 1},
         {{}, {kAll}, {kAll}, {}}},
        {"INC over a shift leaves the shift's carry pending beside INC's others",
         {sar_in_line, inc, load, add},
         {0, 0, 1, 1},
         {{}, {kAll}, {0x001, 0x8D4}, {0x001, 0x8D4}, {}}},
        {"a rotate in line owes CF and OF, the ADD before it the rest",
         {add, ror_in_line, load, sub_imm},
         {0, 0, 1, 1},
         {{}, {kAll}, {0x801, 0x0D4}, {0x801, 0x0D4}, {}}},
        {"a jump after a shift reads it: the shift computes", {shl_in_line, jz, add}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"IMUL by an immediate whose CF and OF nothing reads leaves them in its slot with the others",
         {MultiplyFlagUse(4, 0x01000193), inc, load, sub_imm},
         {0, 0, 1, 1},
         {{}, {kAll}, {0x001, 0x8D4}, {0x001, 0x8D4}, {}}},
        {"IMUL by an immediate whose CF the ADC reads sets CF and OF, its other flags wait in a slot",
         {MultiplyFlagUse(4, 0x01000193), inc, load, adc},
         {0, 0, 1, 1},
         {{}, {0x0D4}, {0x8D4}, {0x8D4}, {}}},
        {"IMUL, INC, JC: the carry the jump reads is the multiply's, set in line",
         {MultiplyFlagUse(2, 0xFF93), inc, Use(FlagForm::kShortJcc, 0x72)},
         {0, 1, 1},
         {{}, {0x0D4}, {}, {}}},
        {"a jump on the multiply's ZF: it computes them all",
         {MultiplyFlagUse(4, 7), jz, add},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"a multiply writes every flag", {sub_imm, imul, inc, add}, {0, 1, 0, 1}, {{}, {kAll}, {}, {0x8D4}, {}}},
        {"a fifth overlapping range finds no slot and computes",
         {Writes(0x001), Writes(0x004), Writes(0x010), Writes(0x040), Writes(0x080), add},
         {0, 0, 0, 0, 1, 1},
         {{},
          {0x001},
          {0x001, 0x004},
          {0x001, 0x004, 0x010},
          {0x001, 0x004, 0x010, 0x040},
          {0x001, 0x004, 0x010, 0x040},
          {}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFlagPlan plan;
        PlanBlockFlags(c.uses.data(), uint32_t(c.uses.size()), 0x100, plan);
        EXPECT_EQ(plan.compute, c.compute);
        for (uint32_t p = 0; p < c.exits.size(); ++p) {
            std::vector<uint32_t> masks;
            for (uint32_t k = plan.first[p]; k < plan.first[p + 1]; ++k) {
                masks.push_back(plan.items[k].mask);
                // The slot's latest writer before the exit (a slot is used again
                // once its writer's flags are all written over).
                const int writer = [&] {
                    for (uint32_t i = p; i-- > 0;)
                        if ((plan.save_offset[i] & ~kSaveLeavesCarry) == int32_t(plan.items[k].offset)) return int(i);
                    return -1;
                }();
                ASSERT_GE(writer, 0) << "an exit reads a slot no instruction saved";
                EXPECT_EQ(plan.items[k].op, c.uses[size_t(writer)].op);
            }
            EXPECT_EQ(masks, c.exits[p]) << "position " << p;
        }
        ExpectMultipliesSetTheirCarryAsPlanned(c.uses, plan);
    }
    // A jump marked as reading the host's flags of the instruction before
    // it: what it reads keeps that writer's flags live only when the writer
    // wrote all of it, and only the path after the jump decides the rest.
    const FlagUse cmp = Use(FlagForm::kRegister, 0x39);  // cmp r/m16,r16
    const FlagUse jc = Use(FlagForm::kShortJcc, 0x72);   // reads CF
    const FlagUse jbe = Use(FlagForm::kShortJcc, 0x76);  // reads CF and ZF
    const FlagUse dec = Use(FlagForm::kRegister, 0x48);  // dec ax
    struct HostCase {
        const char* what;
        std::vector<FlagUse> uses;
        std::vector<uint8_t> host;
        std::vector<uint8_t> compute;
        std::vector<std::vector<uint32_t>> exits;
    };
    const std::vector<HostCase> host_cases = {
        {"CMP, JZ on the host's flags, ADD: the compare waits in a slot for both ways",
         {cmp, jz, add},
         {0, 1, 0},
         {0, 1, 1},
         {{}, {kAll}, {kAll}, {}}},
        {"the same jump not marked reads EFLAGS: the compare computes",
         {cmp, jz, add},
         {0, 0, 0},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"ADC after the jump reads the carry on the way on: the compare computes",
         {cmp, jz, adc},
         {0, 1, 0},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"a second jump reads the compare's SF and OF from EFLAGS",
         {cmp, jz, jl, add},
         {0, 1, 0, 0},
         {1, 1, 1, 1},
         {{}, {}, {}, {}, {}}},
        {"INC after the jump leaves the compare's carry live for JC: part dead is live",
         {sub_imm, jz, inc, jc, add},
         {0, 1, 0, 0, 0},
         {1, 1, 0, 1, 1},
         {{}, {}, {}, {0x8D4}, {0x8D4}, {}}},
        {"DEC then JBE: the carry comes from the ADD before, so the jump reads EFLAGS",
         {add, dec, jbe, add},
         {0, 0, 1, 0},
         {1, 1, 1, 1},
         {{}, {}, {}, {}, {}}},
        {"DEC then JZ on the host's flags: the ADD's carry stays pending beside DEC's others",
         {add, dec, jz, sub_imm},
         {0, 0, 1, 0},
         {0, 0, 1, 1},
         {{}, {kAll}, {0x001, 0x8D4}, {0x001, 0x8D4}, {}}},
        {"a writer that keeps no operands reads normally", {other, jz, add}, {0, 1, 0}, {1, 1, 1}, {{}, {}, {}, {}}},
        {"a 32-bit shift's own ZF serves the jump after it: the shift leaves its flags",
         {ShiftFlagUse(5, 4, 1), jz, add},
         {0, 1, 0},
         {0, 1, 1},
         {{}, {kAll}, {kAll}, {}}},
        {"a rotate's own CF serves JB, the ADD's other flags stay owed",
         {add, ShiftFlagUse(0, 4, 3), Use(FlagForm::kShortJcc, 0x72), add},
         {0, 0, 1, 0},
         {0, 0, 1, 1},
         {{}, {kAll}, {0x801, 0x0D4}, {0x801, 0x0D4}, {}}},
        {"a 32-bit shift's OF past a count of 1 is not the host's: JO reads EFLAGS",
         {ShiftFlagUse(4, 4, 2), Use(FlagForm::kShortJcc, 0x70), add},
         {0, 1, 0},
         {1, 1, 1},
         {{}, {}, {}, {}}},
        {"a word shift's flags are not the host's: the jump after it reads EFLAGS",
         {ShiftFlagUse(5, 2, 1), jz, add},
         {0, 1, 0},
         {1, 1, 1},
         {{}, {}, {}, {}}},
    };
    for (const HostCase& c : host_cases) {
        SCOPED_TRACE(c.what);
        BlockFlagPlan plan;
        PlanBlockFlags(c.uses.data(), uint32_t(c.uses.size()), 0x100, plan, c.host.data());
        EXPECT_EQ(plan.compute, c.compute);
        for (uint32_t p = 0; p < c.exits.size(); ++p) {
            std::vector<uint32_t> masks;
            for (uint32_t k = plan.first[p]; k < plan.first[p + 1]; ++k) masks.push_back(plan.items[k].mask);
            EXPECT_EQ(masks, c.exits[p]) << "position " << p;
        }
        ExpectMultipliesSetTheirCarryAsPlanned(c.uses, plan);
    }
    // Two deferring instructions alive at once never share a slot.
    BlockFlagPlan plan;
    const FlagUse overlapping[] = {add, inc, sub_imm};
    PlanBlockFlags(overlapping, 3, 0x100, plan);
    EXPECT_NE(plan.save_offset[0], plan.save_offset[1]);
}

// Loops of ALU chains whose flags are mostly written again before anything
// reads them, with late readers mixed in: a conditional jump over the next
// instruction after a few instructions that leave the flags alone, ADC and
// SBB, SETcc, PUSHF, LAHF, and loads, stores and compares through SI into
// the data area. AX, DX and BX take the results; CX counts the passes.
Bytes FlagChainLoop(std::mt19937& rng, int items, bool code32) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes body;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); };
    const auto scratch = [&] { return uint8_t(pick(3) == 0 ? 0 : pick(2) ? 2 : 3); };  // AX DX BX
    // AL DL BL AH DH BH for byte forms.
    const auto byte_reg = [&] {
        static const uint8_t kBytes[] = {0, 2, 3, 4, 6, 7};
        return kBytes[pick(6)];
    };
    // An ALU operation other than ADC and SBB (those read CF: they come as readers).
    const auto alu_op = [&] {
        static const uint8_t kOps[] = {0, 1, 4, 5, 6, 7};
        return kOps[pick(6)];
    };
    const auto writer = [&] {
        const bool bytes = pick(4) == 0;
        const bool prefixed = !bytes && pick(3) == 0;
        if (prefixed) body.push_back(0x66);
        const unsigned immediate = bytes ? 1 : code32 != prefixed ? 4 : 2;
        const auto reg = [&] { return bytes ? byte_reg() : scratch(); };
        switch (pick(5)) {
            case 0:  // op r/m,reg or op reg,r/m
                put({uint8_t((alu_op() << 3) | (pick(2) * 2) | (bytes ? 0 : 1)), uint8_t(0xC0 | (reg() << 3) | reg())});
                break;
            case 1:  // op AL/AX/EAX,imm
                body.push_back(uint8_t((alu_op() << 3) | (bytes ? 4 : 5)));
                for (unsigned k = 0; k < immediate; ++k) body.push_back(uint8_t(rng()));
                break;
            case 2:  // group 1 with a sign-extended byte
                put({uint8_t(bytes ? 0x80 : 0x83), uint8_t(0xC0 | (alu_op() << 3) | reg()), uint8_t(rng())});
                break;
            default:  // INC or DEC of a register
                body.push_back(uint8_t((pick(2) ? 0x40 : 0x48) | scratch()));
                break;
        }
    };
    // [SI+disp8] / [ESI+disp8] with reg field reg.
    const auto data = [&](uint8_t reg) { put({uint8_t(0x40 | (reg << 3) | (code32 ? 6 : 4)), uint8_t(pick(32) * 2)}); };
    // mov si,data
    body.push_back(0xBE);
    for (unsigned i = 0; i < (code32 ? 4u : 2u); ++i) body.push_back(uint8_t((code32 ? 0x44000u : 0x4000u) >> (8 * i)));
    for (int i = 0; i < items; ++i) {
        switch (pick(12)) {
            case 0: {  // a conditional jump over a two-byte writer, flags from a few instructions back
                // (INC or DEC after a writer of all six: CF from the older one)
                writer();
                if (pick(2)) body.push_back(uint8_t((pick(2) ? 0x40 : 0x48) | scratch()));
                put({uint8_t(0x89), uint8_t(0xC0 | (scratch() << 3) | scratch())});  // mov (flags untouched)
                if (pick(2)) {
                    body.push_back(0x8B);  // mov reg,[si+d]
                    data(scratch());
                }
                put({uint8_t(0x70 + pick(16)), 0x02, uint8_t(0x01 | (alu_op() << 3)),
                     uint8_t(0xC0 | (scratch() << 3) | scratch())});
                break;
            }
            case 1:  // ADC or SBB
                put({uint8_t(pick(2) ? 0x11 : 0x19), uint8_t(0xC0 | (scratch() << 3) | scratch())});
                break;
            case 2:  // SETcc into a byte register
                put({0x0F, uint8_t(0x90 + pick(16)), uint8_t(0xC0 | byte_reg())});
                break;
            case 3:  // PUSHF ; POP BX
                put({0x9C, 0x5B});
                break;
            case 4:  // LAHF
                put({0x9F});
                break;
            case 5:  // a load, a store, an ALU operation from memory or a compare with memory
                switch (pick(5)) {
                    case 0: body.push_back(0x8B); break;
                    case 1: body.push_back(0x89); break;
                    case 2: body.push_back(uint8_t(0x03 | (alu_op() << 3))); break;  // op reg,[m]
                    case 3: body.push_back(0x39); break;                             // cmp [m],reg
                    default: body.push_back(0x3B); break;
                }
                data(scratch());
                break;
            default: writer(); break;
        }
    }
    writer();
    // dec cx ; jnz start ; hlt
    body.push_back(0x49);
    body.push_back(0x75);
    body.push_back(uint8_t(-int(body.size() + 1)));
    body.push_back(0xF4);
    return body;
}

// The plan of a loop's body: the end reads every flag (the run loop or the
// next block takes over there), so the last writer still pending at the end
// computes its flags and nothing is owed to the block's last exit.
TEST(DynarecFlags, ALoopsLastWriterComputesWhatTheEndReads) {
    constexpr uint32_t kSlots = 0x100;
    const FlagUse add = Use(FlagForm::kRegister, 0x01);       // add r/m16,r16
    const FlagUse and_ = Use(FlagForm::kRegister, 0x21);      // and r/m16,r16
    const FlagUse adc = Use(FlagForm::kRegister, 0x11);       // adc r/m16,r16
    const FlagUse inc = Use(FlagForm::kRegister, 0x40);       // inc ax
    const FlagUse dec = Use(FlagForm::kRegister, 0x48);       // dec ax
    const FlagUse load = Use(FlagForm::kMemory, 0x8B);        // mov r16,[m]
    const FlagUse cmp_memory = Use(FlagForm::kMemory, 0x3B);  // cmp r16,[m]
    const FlagUse jnz = Use(FlagForm::kShortJcc, 0x75);       // reads ZF
    const FlagUse jae = Use(FlagForm::kShortJcc, 0x73);       // reads CF
    struct LoopCase {
        const char* what;
        std::vector<FlagUse> uses;
        uint32_t last_writer;
    };
    const FlagUse jump_back = {0, 0, 0xFF, 0};  // a jump that reads no flag
    const std::vector<LoopCase> cases = {
        {"a compare with memory at the start, ADD before the jump back", {cmp_memory, jae, load, add, jump_back}, 3},
        {"ADC at the start, ADD before the jump back", {adc, load, add, jump_back}, 2},
        {"INC at the start, ADD before the jump back", {inc, load, add, jump_back}, 2},
        {"AND then DEC before the jump", {add, jnz, and_, dec, jnz}, 3},
        {"a compare with memory at the start, ADD then DEC", {cmp_memory, load, add, dec, jnz}, 3},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFlagPlan plan;
        PlanBlockFlags(c.uses.data(), uint32_t(c.uses.size()), kSlots, plan);
        EXPECT_EQ(plan.compute[c.last_writer], 1) << "the last writer";
        EXPECT_EQ(plan.first[c.uses.size() + 1] - plan.first[c.uses.size()], 0u) << "owed at the end";
    }
}

// The plan of a loop ending in a copy of its tail: the instructions from
// `join` to the closing jump at loop_end - 1 again after it, which the
// forward jump at `jump`, taken, goes on in with every flag worked out.
// Both closing jumps go back to the start, so what the loop's end owes goes
// round from either; the copy owes only its own writers' flags.
TEST(DynarecFlags, ATailCopysLoopCarriesItsFlagsRoundFromBothEnds) {
    constexpr uint32_t kSlots = 0x100, kMark = 0x80;
    const FlagUse none = {0, 0, 0xFF, 0};                      // LEA, MOV
    const FlagUse cmp = Use(FlagForm::kRegister, 0x39, 0, 4);  // cmp r/m32,r32
    const FlagUse add = Use(FlagForm::kRegister, 0x01, 0, 4);  // add r/m32,r32
    const FlagUse sub = Use(FlagForm::kRegister, 0x29, 0, 4);  // sub r/m32,r32
    const FlagUse adc = Use(FlagForm::kRegister, 0x11, 0, 4);  // adc r/m32,r32
    const FlagUse inc = Use(FlagForm::kRegister, 0x46, 0, 4);  // inc esi
    const FlagUse dec = Use(FlagForm::kRegister, 0x49, 0, 4);  // dec ecx
    const FlagUse shr1 = ShiftFlagUse(5, 4, 1), shr2 = ShiftFlagUse(5, 4, 2);
    const FlagUse jb = Use(FlagForm::kShortJcc, 0x72), jnz = Use(FlagForm::kShortJcc, 0x75);
    const FlagUse multiply = MultiplyFlagUse(4, 3);
    struct TailCase {
        const char* what;
        std::vector<FlagUse> uses;
        std::vector<uint8_t> host;
        uint32_t loop_end, jump;
        bool planned;
        uint32_t writer;  // the last writer before the loop's closing jump, whose copy leaves as it does
        std::vector<uint32_t> after_loop, at_end;  // masks owed after the closing jump and at the block's end
    };
    const std::vector<TailCase> cases = {
        {"a square root's step: both shifts leave their flags to their jumps",
         {none, shr1, cmp, jb, sub, add, shr2, jnz, shr2, jnz},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 1},
         8,
         3,
         true,
         6,
         {kAll},
         {kAll}},
        {"the carry the tail leaves alone was the ADD's before the jump, which ran",
         {add, jb, none, inc, dec, jnz, inc, dec, jnz},
         {0, 1, 0, 0, 0, 1, 0, 0, 1},
         6,
         1,
         true,
         4,
         {0x001, 0x8D4},
         {0x8D4}},
        {"the carry the tail leaves alone was the skipped SUB's: no plan",
         {add, jb, sub, inc, dec, jnz, inc, dec, jnz},
         {0, 1, 0, 0, 0, 1, 0, 0, 1},
         6,
         1,
         false,
         0,
         {},
         {}},
        {"a multiply in the tail sets flags in line: no plan",
         {cmp, jb, add, multiply, dec, jnz, multiply, dec, jnz},
         {0, 1, 0, 0, 0, 1, 0, 0, 1},
         6,
         1,
         false,
         0,
         {},
         {}},
        {"ADC at the start reads the carry round the loop: nothing carried, no plan",
         {adc, cmp, jb, sub, shr2, jnz, shr2, jnz},
         {0, 0, 1, 0, 0, 1, 0, 1},
         6,
         2,
         false,
         0,
         {},
         {}},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t n = uint32_t(c.uses.size());
        BlockFlagPlan plan;
        ASSERT_EQ(PlanTailCopyFlags(c.uses.data(), n, kSlots, plan, c.host.data(), kMark, c.loop_end, c.jump),
                  c.planned);
        if (!c.planned) {
            EXPECT_TRUE(plan.first.empty()) << "the plan is left as it was";
            continue;
        }
        EXPECT_FALSE(PlanTailCopyFlags(c.uses.data(), n, kSlots, plan, c.host.data(), 0, c.loop_end, c.jump))
            << "without a mark nothing goes round";
        const uint32_t copy = c.writer + (n - c.loop_end);
        EXPECT_EQ(plan.compute[c.writer], 0);
        EXPECT_EQ(plan.compute[copy], 0);
        EXPECT_EQ(plan.save_offset[copy], plan.save_offset[c.writer]) << "the copy saves where the loop does";
        EXPECT_NE(plan.loop_slots & (uint64_t(1) << ((plan.save_offset[c.writer] >> 3) & 63)), 0u);
        EXPECT_EQ(plan.first[c.loop_end + 1], plan.first[c.loop_end]) << "the copy's start owes nothing";
        EXPECT_EQ(plan.after_loop, c.loop_end);
        std::vector<uint32_t> after, at_end;
        for (const HostEmitter::DeferredFlags& d : plan.after_loop_items) after.push_back(d.mask);
        for (uint32_t k = plan.first[n]; k < plan.first[n + 1]; ++k) at_end.push_back(plan.items[k].mask);
        EXPECT_EQ(after, c.after_loop);
        EXPECT_EQ(at_end, c.at_end);
        for (uint32_t k = plan.first[n]; k < plan.first[n + 1]; ++k) EXPECT_EQ(plan.items[k].looped, 0u);
    }
}

struct ModeCase {
    const char* what;
    Mode mode;
    bool v86;
};
const ModeCase kModes[] = {{"real mode", Mode::kReal, false},
                           {"16-bit protected mode", Mode::kProtected16, false},
                           {"flat 32-bit", Mode::kFlat32, false},
                           {"paged 32-bit", Mode::kPaged32, false},
                           {"virtual-8086 mode", Mode::kReal, true}};
const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

TEST(DynarecFlags, LateReadersAndExitsSeeTheInterpretersFlags) {
    for (const ModeCase& mc : kModes) {
        for (Timing timing : kTimings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message() << mc.what << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 6151 + uint32_t(timing) * 53 + uint32_t(mc.mode) * 7 + mc.v86);
                Twin t(mc.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                if (mc.v86) t.Each([](InterpMachine& m) { m.SetV86Mode(3); });
                t.Each([](InterpMachine& m) { m.cpu.regs[1] = 25; });
                t.Place(FlagChainLoop(rng, 8 + int(rng() % 16), Is32(mc.mode)));
                // HLT is privileged in V86 mode: there the program ends in a fault.
                if (seed & 1)
                    t.RunAndCompare(3000, 6);
                else
                    t.RunAndCompare(300, 300);
                ASSERT_FALSE(HasFatalFailure());
                if (!mc.v86) {
                    EXPECT_TRUE(t.b.cpu.halted);
                }
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u);
            }
        }
    }
}

// Real mode: a #GP handler that starts SI again at FF00h (where a word read
// at SI+1Fh crosses the end of the segment), and CX passes.
void StartAtTheSegmentEnd(InterpMachine& m, uint32_t passes) {
    const uint32_t at = 0x600 + 13 * 0x20;
    const uint8_t handler[] = {0xBE, 0x00, 0xFF, 0xCF};  // mov si,0xFF00 ; iret
    std::memcpy(m.Ram() + at, handler, sizeof handler);
    std::memcpy(m.Ram() + 13 * 4, &at, 4);
    m.cpu.regs[6] = 0xFF00;
    m.cpu.regs[1] = passes;
}

// A word read at the end of the data segment (real mode: #GP, whose handler
// sees the flags in the frame it pushes and starts SI again) and a dword read
// from a page that is not present (paged: #PF, a shutdown without an IDT),
// each after ALU chains whose flags nothing on the block's path reads.
TEST(DynarecFlags, FaultsAfterDeferredWritersSeeTheirFlags) {
    for (Timing timing : kTimings) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", seed " << seed);
            std::mt19937 rng(seed * 409 + uint32_t(timing));
            const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
            // Writers only: their flags wait in slots across the read.
            static const Bytes kWriters[] = {{0x01, 0xD0}, {0x29, 0xDA}, {0x83, 0xE3, 0x7F}, {0x40},
                                             {0x4A},       {0x31, 0xC2}, {0x04, 0x90},       {0x80, 0xFC, 0x40}};
            Bytes chain;
            for (int i = 0; i < 4; ++i) {
                const Bytes& w = kWriters[rng() % std::size(kWriters)];
                chain.insert(chain.end(), w.begin(), w.end());
            }
            {
                SCOPED_TRACE("real mode, #GP at the end of the segment");
                Twin t(Mode::kReal, family, timing);
                t.Each([](InterpMachine& m) { StartAtTheSegmentEnd(m, 40); });
                // loop: <chain> ; mov ax,[si+1Fh] ; add si,20h (then dec cx ; jnz ; hlt)
                Bytes code = chain;
                code.insert(code.end(), {0x8B, 0x44, 0x1F});
                code.insert(code.end(), chain.begin(), chain.end());
                code.insert(code.end(), {0x83, 0xC6, 0x20, 0x49, 0x75});
                code.push_back(uint8_t(-int(code.size() + 1)));
                code.push_back(0xF4);
                t.Place(code);
                t.RunAndCompare(seed & 1 ? 4000 : 400, seed & 1 ? 5 : 300);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
            }
            {
                SCOPED_TRACE("paged 32-bit, #PF on a page not present");
                Twin t(Mode::kPaged32, family, timing);
                t.Each([](InterpMachine& m) {
                    const uint32_t pte = 0x51000;  // not present
                    std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
                    m.cpu.FlushTlb();
                    m.cpu.regs[6] = 0x50000;
                    m.cpu.regs[1] = 100;
                });
                // loop: <chain> ; mov eax,[esi+40h] ; <chain> ; add esi,40h ; dec ecx ; jnz ; hlt
                Bytes code = chain;
                code.insert(code.end(), {0x8B, 0x46, 0x40});
                code.insert(code.end(), chain.begin(), chain.end());
                code.insert(code.end(), {0x83, 0xC6, 0x40, 0x49, 0x75});
                code.push_back(uint8_t(-int(code.size() + 1)));
                code.push_back(0xF4);
                t.Place(code);
                t.RunAndCompare(seed & 1 ? 4000 : 300, seed & 1 ? 5 : 300);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ(t.a.cpu.cr2, 0x51000u) << "the read faulted";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u);
            }
        }
    }
}

// A straight run's plain members whose flags a later member writes all over
// before any member with an exit: their operand saves are left out on the
// run's way (its other way, each instruction alone, keeps them).
TEST(DynarecFlags, RunsLeaveOutSavesNoExitReads) {
    using E = RunMemberExits;
    const FlagUse add = Use(FlagForm::kRegister, 0x01);   // add r/m16,r16
    const FlagUse inc = Use(FlagForm::kRegister, 0x40);   // inc ax
    const FlagUse load = Use(FlagForm::kMemory, 0x8B);    // mov r16,[m]
    const FlagUse mov = Use(FlagForm::kRegister, 0x89);   // mov r/m16,r16
    const FlagUse jnz = Use(FlagForm::kShortJcc, 0x75);   // reads ZF
    const FlagUse imul = MultiplyFlagUse(4, 0x01000193);  // imul r32,r32,imm
    struct Case {
        const char* what;
        std::vector<FlagUse> uses;
        std::vector<E> exits;
        uint32_t from, to;
        std::vector<uint8_t> skip;
    };
    const std::vector<Case> cases = {
        {"ADD, MOV, ADD: no exit sees the first ADD's flags",
         {add, mov, add, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         4,
         {1, 0, 0, 0}},
        {"a load between: its exits see them",
         {add, load, add, jnz},
         {E::kNoneOwn, E::kSome, E::kNoneOwn, E::kSome},
         0,
         4,
         {0, 0, 0, 0}},
        {"the writer over them has an exit: its exits read them first",
         {add, mov, add, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kSome, E::kSome},
         0,
         4,
         {0, 0, 0, 0}},
        {"written over past the run's end",
         {add, mov, add, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         2,
         {0, 0}},
        {"INC over ADD leaves the ADD's carry owed to the load's exits",
         {add, inc, load, add, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kSome, E::kNoneOwn, E::kSome},
         0,
         5,
         {0, 0, 0, 0, 0}},
        {"INC over ADD, both written over before an exit",
         {add, inc, mov, add, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         5,
         {1, 1, 0, 0, 0}},
        {"a multiply without exits over XOR, INC over the multiply",
         {Use(FlagForm::kRegister, 0x31), imul, inc, Use(FlagForm::kRegister, 0x48), jnz},
         {E::kNoneOwn, E::kNone, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         5,
         {1, 0, 1, 0, 0}},
        {"a writer the run does not emit through EmitNative keeps its save",
         {add, mov, add, jnz},
         {E::kNone, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         4,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFlagPlan plan;
        PlanBlockFlags(c.uses.data(), uint32_t(c.uses.size()), 0x100, plan);
        std::vector<uint8_t> skip(c.to - c.from, 9);
        UnseenSaves(plan, c.from, c.to, c.exits.data() + c.from, skip.data());
        EXPECT_EQ(skip, c.skip);
    }
}

// A straight run's ADC or SBB of registers, which computes its flags in
// line, whose flags later members write all over before any reader and
// before any member with an exit: it leaves them uncomputed on the run's
// way. A reader, an exit, the run's end or an inner loop's jump back before
// the last of them is written over keeps them computed.
TEST(DynarecFlags, RunsLeaveUncomputedTheFlagsOfCarriesNoOneSees) {
    using E = RunMemberExits;
    const FlagUse add = Use(FlagForm::kRegister, 0x01);        // add r/m16,r16
    const FlagUse adc = Use(FlagForm::kRegister, 0x11);        // adc r/m16,r16
    const FlagUse sbb = Use(FlagForm::kRegister, 0x83, 3);     // sbb r/m16,imm8
    const FlagUse inc = Use(FlagForm::kRegister, 0x40);        // inc ax: leaves CF
    const FlagUse load = Use(FlagForm::kMemory, 0x8B);         // mov r16,[m]
    const FlagUse mov = Use(FlagForm::kRegister, 0x89);        // mov r/m16,r16
    const FlagUse jnz = Use(FlagForm::kShortJcc, 0x75);        // reads ZF
    const FlagUse jc = Use(FlagForm::kShortJcc, 0x72);         // reads CF
    const FlagUse shr = ShiftFlagUse(5, 4, 8);                 // shr r32,8: writes every flag
    const FlagUse rol = Use(FlagForm::kInlineArith, 0xC1, 0);  // rol r,imm: CF and OF
    const FlagUse xor_ = Use(FlagForm::kRegister, 0x31);       // xor r/m16,r16
    struct Case {
        const char* what;
        std::vector<FlagUse> uses;
        std::vector<E> exits;
        uint32_t from, to;
        std::vector<uint8_t> skip;
        uint32_t loop_end = 0;
    };
    const std::vector<Case> cases = {
        {"ADD, ADC, MOV, SHR: the sum's high half, no exit before the shift",
         {add, adc, mov, shr, jnz},
         {E::kNoneOwn, E::kSome, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         5,
         {0, 1, 0, 0, 0}},
        {"SBB written over by XOR right after it",
         {sbb, xor_, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         3,
         {1, 0, 0}},
        {"a load between: its exits see the carry's flags",
         {add, adc, load, shr, jnz},
         {E::kNoneOwn, E::kSome, E::kSome, E::kNoneOwn, E::kSome},
         0,
         5,
         {0, 0, 0, 0, 0}},
        {"the writer over them has an exit: it reads them first",
         {adc, mov, shr, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kSome, E::kSome},
         0,
         4,
         {0, 0, 0, 0}},
        {"a second ADC reads the first one's carry",
         {add, adc, adc, xor_, jnz},
         {E::kNoneOwn, E::kSome, E::kSome, E::kNoneOwn, E::kSome},
         0,
         5,
         {0, 0, 1, 0, 0}},
        {"a jump reads the carry",
         {adc, jc, xor_, jnz},
         {E::kNoneOwn, E::kSome, E::kNoneOwn, E::kSome},
         0,
         4,
         {0, 0, 0, 0}},
        {"INC leaves the carry to a load's exits before XOR writes it",
         {adc, inc, load, xor_, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kSome, E::kNoneOwn, E::kSome},
         0,
         5,
         {0, 0, 0, 0, 0}},
        {"INC then XOR, neither with an exit",
         {adc, inc, mov, xor_, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         5,
         {1, 0, 0, 0, 0}},
        {"a rotate writes CF and OF alone: the rest stay owed to the load's exits",
         {adc, rol, load, xor_, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kSome, E::kNoneOwn, E::kSome},
         0,
         5,
         {0, 0, 0, 0, 0}},
        {"written over past the run's end",
         {adc, mov, shr, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         2,
         {0, 0}},
        {"never written over in the block", {adc, mov, mov}, {E::kNoneOwn, E::kNoneOwn, E::kNoneOwn}, 0, 3, {0, 0, 0}},
        {"an inner loop's jump back comes between: its way round takes the carry to the start",
         {adc, inc, jnz, xor_, jnz},
         {E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kNoneOwn, E::kSome},
         0,
         5,
         {0, 0, 0, 0, 0},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFlagPlan plan;
        PlanBlockFlags(c.uses.data(), uint32_t(c.uses.size()), 0x100, plan, nullptr, 0, c.loop_end);
        std::vector<uint8_t> skip(c.to - c.from, 9);
        UnseenComputes(plan, c.from, c.to, c.exits.data() + c.from, skip.data());
        EXPECT_EQ(skip, c.skip);
    }
}

// Loops whose straight runs leave saves out, compiled with and without
// leaving them out and interpreted, on every loop, slices of one to six
// cycles and long ones: the exits of the runs' other way, the slices' ends
// and a #GP at the segment's end (real mode) or a page not present (paged)
// meet flags owed by the members around those left out.
TEST(DynarecFlags, SavesLeftOutOfRunsMatchTheInterpreter) {
    struct LoopCase {
        const char* what;
        Mode mode;
        Bytes body;  // ends in dec cx ; jnz start
        // Only shifts and multiplies by constants have saves no exit reads:
        // the runs must leave some out.
        bool own_forms_left_out = false;
        // An ADC or SBB whose flags no exit sees: the runs must leave them
        // uncomputed.
        bool carries_left_uncomputed = false;
    };
    const LoopCase loops[] = {
        // movzx ebx,byte [esi] ; xor eax,ebx ; imul eax,eax,01000193h ; inc esi ; dec ecx ; jnz
        {"a hash step",
         Mode::kFlat32,
         {0x0F, 0xB6, 0x1E, 0x31, 0xD8, 0x69, 0xC0, 0x93, 0x01, 0x00, 0x01, 0x46, 0x49, 0x75}},
        // mov eax,[esi+40h] ; add ebx,eax ; xor edx,ebx ; add esi,40h ; inc edi ; dec ecx ; jnz
        {"a sum walking into a page not present",
         Mode::kPaged32,
         {0x8B, 0x46, 0x40, 0x01, 0xC3, 0x31, 0xDA, 0x83, 0xC6, 0x40, 0x47, 0x49, 0x75}},
        // add ax,bx ; xor dx,ax ; mov ax,[si+1Fh] ; add bx,dx ; inc di ; add si,20h ; sub bp,3 ; dec cx ; jnz
        {"writers around a read at the segment's end",
         Mode::kReal,
         {0x01, 0xD8, 0x31, 0xC2, 0x8B, 0x44, 0x1F, 0x01, 0xD3, 0x47, 0x83, 0xC6, 0x20, 0x83, 0xED, 0x03, 0x49, 0x75}},
        // shl ax,3 ; add ax,bx ; adc dx,ax ; inc bx ; xor si,bx ; sub di,si ; dec cx ; jnz
        {"ADC reads a carry the ADD before it left",
         Mode::kReal,
         {0xC1, 0xE0, 0x03, 0x01, 0xD8, 0x11, 0xC2, 0x43, 0x31, 0xDE, 0x29, 0xF7, 0x49, 0x75}},
        // mov di,[si+1Fh] ; shl ebx,13 ; rol ebx,5 ; imul ebx,ebx,2Fh ; shl ebx,3 ; xor ebx,edi ; add si,20h ;
        // dec cx ; jnz: each shift's and the multiply's flags written over by the next before any exit
        {"shifts and a multiply by constants written over by each other",
         Mode::kReal,
         {0x8B, 0x7C, 0x1F, 0x66, 0xC1, 0xE3, 0x0D, 0x66, 0xC1, 0xC3, 0x05, 0x66, 0x6B, 0xDB,
          0x2F, 0x66, 0xC1, 0xE3, 0x03, 0x66, 0x31, 0xFB, 0x83, 0xC6, 0x20, 0x49, 0x75},
         true},
        // shl ebx,13 ; imul edx,ebx,3 ; mov ax,[si+1Fh] ; xor eax,ebx ; add dx,ax ; xor ebx,eax ; add si,20h ;
        // dec cx ; jnz: the multiply's flags (over the shift's) are the read's exit's (the #GP frame's)
        {"a shift and a multiply whose flags an access's exit sees",
         Mode::kReal,
         {0x66, 0xC1, 0xE3, 0x0D, 0x66, 0x6B, 0xD3, 0x03, 0x8B, 0x44, 0x1F, 0x66,
          0x31, 0xD8, 0x01, 0xC2, 0x66, 0x31, 0xC3, 0x83, 0xC6, 0x20, 0x49, 0x75}},
        // add eax,ebx ; adc edx,ecx ; mov esi,edx ; shr esi,8 ; xor ebx,esi ; dec ecx ; jnz: a 64-bit sum
        // whose high half's flags the shift writes over before any exit
        {"a 64-bit sum's carry written over by a shift",
         Mode::kFlat32,
         {0x01, 0xD8, 0x11, 0xCA, 0x89, 0xD6, 0xC1, 0xEE, 0x08, 0x31, 0xF3, 0x49, 0x75},
         false,
         true},
        // add bx,ax ; adc dx,bx ; mov ax,[si+1Fh] ; shr dx,3 ; add si,20h ; dec cx ; jnz: the read's exits
        // (the #GP at the segment's end) see the ADC's flags
        {"a 32-bit sum's carry seen by a read at the segment's end",
         Mode::kReal,
         {0x01, 0xC3, 0x11, 0xDA, 0x8B, 0x44, 0x1F, 0xC1, 0xEA, 0x03, 0x83, 0xC6, 0x20, 0x49, 0x75}},
        // sub ax,bx ; sbb dx,si ; xor di,dx ; mov ax,[si+1Fh] ; add si,20h ; dec cx ; jnz: XOR writes the
        // borrow's flags over before the read at the segment's end
        {"a 32-bit difference's borrow written over before a read at the segment's end",
         Mode::kReal,
         {0x29, 0xD8, 0x19, 0xF2, 0x31, 0xD7, 0x8B, 0x44, 0x1F, 0x83, 0xC6, 0x20, 0x49, 0x75},
         false,
         true},
        // shl ebx,3 ; dec bp ; jnz over ; mov bp,3 ; add ax,bx ; over: adc dx,ax ; xor ebx,eax ; dec cx ; jnz:
        // the shift's carry is the taken jump's exit's, which ADC reads
        {"a shift's carry read past a jump taken out of the run",
         Mode::kReal,
         {0x66, 0xC1, 0xE3, 0x03, 0x4D, 0x75, 0x05, 0xBD, 0x03, 0x00, 0x01, 0xD8, 0x11, 0xC2, 0x66, 0x31, 0xC3, 0x49,
          0x75}},
    };
    uint64_t unseen[6] = {};
    uint64_t uncomputed[6] = {};
    for (const LoopCase& c : loops) {
        for (Timing timing : kTimings) {
            for (const bool leave_out : {true, false}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.what << ", loop " << int(timing) << (leave_out ? "" : ", every save kept")
                                 << ", slices up to " << slice);
                    Bytes code = c.body;
                    code.push_back(uint8_t(-int(code.size() + 1)));
                    code.push_back(0xF4);
                    Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    t.a.cpu.dynarec->unseen_saves = leave_out;
                    t.Each([&](InterpMachine& m) {
                        if (c.mode == Mode::kReal) {
                            StartAtTheSegmentEnd(m, 150);
                        } else {
                            m.cpu.regs[6] = c.mode == Mode::kPaged32 ? 0x50000 : 0x40000;
                            m.cpu.regs[1] = 150;
                        }
                        if (c.mode == Mode::kPaged32) {
                            const uint32_t pte = 0x53000;  // not present
                            std::memcpy(m.Ram() + 0x181000 + 0x53 * 4, &pte, 4);
                            m.cpu.FlushTlb();
                        }
                        m.cpu.regs[3] = 0x8642A5C3;
                        m.cpu.regs[2] = 0x80000001;
                    });
                    t.Place(code);
                    t.RunAndCompare(slice == 300 ? 600 : 8000, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u);
                    if (!leave_out) {
                        EXPECT_EQ(t.a.cpu.dynarec->unseen_flag_saves, 0u);
                        EXPECT_EQ(t.a.cpu.dynarec->unseen_flag_computes, 0u);
                    }
                    unseen[int(timing)] += t.a.cpu.dynarec->unseen_flag_saves;
                    uncomputed[int(timing)] += t.a.cpu.dynarec->unseen_flag_computes;
                    if (c.carries_left_uncomputed && leave_out &&
                        (timing == Timing::kPentium || timing == Timing::kFull486Cached || timing == Timing::kBus386)) {
                        EXPECT_GT(t.a.cpu.dynarec->unseen_flag_computes, 0u) << "no carry's flags were left out";
                    }
                    if (c.own_forms_left_out && leave_out &&
                        (timing == Timing::kPentium || timing == Timing::kFull486Cached || timing == Timing::kBus386)) {
                        EXPECT_GT(t.a.cpu.dynarec->unseen_flag_saves, 0u) << "no shift's save was left out";
                    }
                }
            }
        }
    }
    // The runs of the Pentium, cached 486 and 386 loops left saves out.
    for (Timing timing : {Timing::kPentium, Timing::kFull486Cached, Timing::kBus386}) {
        EXPECT_GT(unseen[int(timing)], 0u) << "loop " << int(timing);
        EXPECT_GT(uncomputed[int(timing)], 0u) << "loop " << int(timing);
    }
}

// A loop body before its closing jump back to its start (jump: the jump's
// opcode).
struct LoopBody {
    const char* what;
    Bytes body;
    uint8_t jump;
};

// Each loop between head (after `outer`) and two of the readers, then
// step, DEC DI and JNZ outer twenty times (DI counts, at the code's width),
// compiled and interpreted on every loop, slices of one to six cycles and
// long ones.
void CheckLoopFlags(Mode mode, const Bytes& head, const std::vector<LoopBody>& loops, const std::vector<Bytes>& readers,
                    const Bytes& step, const std::function<void(InterpMachine&)>& setup, uint32_t compile_threshold) {
    unsigned index = 0;
    for (const LoopBody& loop : loops) {
        for (Timing timing : kTimings) {
            for (const bool short_slices : {true, false}) {
                const Bytes& first = readers[index % readers.size()];
                const Bytes& second = readers[(index + readers.size() / 2) % readers.size()];
                ++index;
                SCOPED_TRACE(testing::Message() << loop.what << ", loop " << int(timing)
                                                << (short_slices ? ", short slices" : ", long slices"));
                // mov di,20 ; outer: <head> ; start: <body> ; <jump to start> ; <reader> ; <reader> ;
                // <step> ; dec di ; jnz outer ; hlt
                Bytes code = {0xBF, 0x14, 0x00};
                if (Is32(mode)) code.insert(code.end(), {0x00, 0x00});
                const size_t outer = code.size();
                code.insert(code.end(), head.begin(), head.end());
                const size_t start = code.size();
                code.insert(code.end(), loop.body.begin(), loop.body.end());
                code.push_back(loop.jump);
                code.push_back(uint8_t(int(start) - int(code.size() + 1)));
                code.insert(code.end(), first.begin(), first.end());
                code.insert(code.end(), second.begin(), second.end());
                code.insert(code.end(), step.begin(), step.end());
                code.insert(code.end(), {0x4F, 0x75});
                code.push_back(uint8_t(int(outer) - int(code.size() + 1)));
                code.push_back(0xF4);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each(setup);
                t.Place(code);
                t.a.cpu.dynarec->compile_threshold = compile_threshold;
                if (short_slices)
                    t.RunAndCompare(8000, 6);
                else
                    t.RunAndCompare(400, 300);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u);
            }
        }
    }
}

// Loops whose last flag writer before the jump back is followed, at the
// start, by instructions that write those flags again: a word read at the
// segment's end there (#GP, whose handler sees the flags in its frame) and
// the slices' ends meet the flags of the pass before, and the readers after
// the loop (a jump, SETcc, ADC, PUSHF, LAHF) take them from the exit at the
// block's end.
TEST(DynarecFlags, FlagsWrittenBeforeALoopsJumpBackReachEveryReader) {
    const std::vector<LoopBody> loops = {
        {"CMP with memory at the start, ADD before DEC",
         {0x3B, 0x44, 0x1F, 0x73, 0x01, 0x43, 0x83, 0xC6, 0x08, 0x49},
         0x75},
        {"SUB from memory, XOR, ADD of an immediate before DEC",
         {0x2B, 0x5C, 0x1F, 0x31, 0xDA, 0x83, 0xC6, 0x08, 0x05, 0x33, 0x11, 0x49},
         0x75},
        {"ADD from memory, ADC, a shift by a constant before DEC",
         {0x03, 0x44, 0x1F, 0x83, 0xD2, 0x00, 0x83, 0xC6, 0x08, 0xC1, 0xE3, 0x03, 0x49},
         0x75},
        {"INC at the start: the carry owed past the read", {0x43, 0x8B, 0x44, 0x1F, 0x83, 0xC6, 0x08, 0x49}, 0x75},
        {"SUB and JA", {0x3B, 0x44, 0x1F, 0x83, 0xC6, 0x08, 0x83, 0xE9, 0x01}, 0x77},
        {"ADC from memory at the start reads the carry", {0x13, 0x44, 0x1F, 0x83, 0xC6, 0x08, 0x49}, 0x75},
    };
    const std::vector<Bytes> readers = {
        {0x72, 0x01, 0x43},  // jc +1 ; inc bx
        {0x70, 0x01, 0x43},  // jo +1 ; inc bx
        {0x78, 0x01, 0x43},  // js +1 ; inc bx
        {0x74, 0x01, 0x43},  // jz +1 ; inc bx
        {0x7A, 0x01, 0x43},  // jp +1 ; inc bx
        {0x0F, 0x92, 0xC0},  // setc al
        {0x0F, 0x9F, 0xC1},  // setg cl
        {0x11, 0xDA},        // adc dx,bx
        {0x9C, 0x5B},        // pushf ; pop bx
        {0x9F, 0x88, 0xE6},  // lahf ; mov dh,ah
    };
    // head: mov cx,5
    CheckLoopFlags(
        Mode::kReal, {0xB9, 0x05, 0x00}, loops, readers, {},
        [](InterpMachine& m) {
            StartAtTheSegmentEnd(m, 5);
            m.cpu.regs[0] = 0x7FF0;
            m.cpu.regs[3] = 0x8001;
        },
        1);
}

// The same in flat 32-bit code, with the shapes of the programs it is for:
// a scan that compares memory at its start and steps its pointer before
// the jump back, and a sum whose pointer step is the last writer before
// DEC and JNZ. The data lie across a page's end, so the read at the start
// meets the flags of the pass before as the fast path refuses it.
TEST(DynarecFlags, FlagsOfFlatLoopsMatchTheInterpreter) {
    constexpr uint32_t kData = 0x40FF2;  // a dword at 40FFEh crosses into the next page
    const std::vector<LoopBody> loops = {
        // cmp [esi],edx ; jae past the jump back ; add esi,4
        {"scan", {0x39, 0x16, 0x73, 0x05, 0x83, 0xC6, 0x04}, 0xEB},
        // mov eax,[esi] ; add ebx,eax ; add esi,4 ; dec ecx
        {"sum", {0x8B, 0x06, 0x01, 0xC3, 0x83, 0xC6, 0x04, 0x49}, 0x75},
    };
    const std::vector<Bytes> readers = {
        {0x72, 0x01, 0x43},  // jc +1 ; inc ebx
        {0x0F, 0x94, 0xC0},  // setz al
        {0x0F, 0x98, 0xC1},  // sets cl
        {0x13, 0xDA},        // adc ebx,edx
        {0x9C, 0x5D},        // pushf ; pop ebp
        {0x9F, 0x88, 0xE5},  // lahf ; mov ch,ah
    };
    // head: mov esi,kData ; mov ecx,9 ; step: add edx,25h (the scan stops further on)
    const Bytes head = {0xBE, uint8_t(kData), uint8_t(kData >> 8), uint8_t(kData >> 16), 0x00, 0xB9, 0x09, 0x00, 0x00,
                        0x00};
    // (Made once the jump back has run: it then knows its target.)
    CheckLoopFlags(
        Mode::kFlat32, head, loops, readers, {0x83, 0xC2, 0x25},
        [](InterpMachine& m) {
            // Rising values: the scan stops further on each pass.
            for (uint32_t k = 0; k < 256; ++k) {
                const uint32_t v = k * 16;
                std::memcpy(m.Ram() + kData + 4 * k, &v, 4);
            }
            m.cpu.regs[2] = 100;
        },
        3);
}

// A loop whose ADD's carry is live past INC and LEA at its start, then a
// compare's flags (JAE reads them), so that its exits past there owe
// nothing; PUSHF, a word read that faults at the segment's end (odd SI) and
// the slices' ends leave there, and the block the run goes on in (from
// PUSHF or the read) chains to the loop's start.
TEST(DynarecFlags, ALoopsExitsThatOweNothingMatchTheInterpreter) {
    // start: inc bp ; lea si,[si+2] ; cmp ax,[si+1Fh] ; jae +0 ; pushf ; pop di ;
    // mov dx,[si+1Eh] ; add bx,9E37h ; dec cx ; jnz start ; hlt
    Bytes code = {0x45, 0x8D, 0x74, 0x02, 0x3B, 0x44, 0x1F, 0x73, 0x00, 0x9C,
                  0x5F, 0x8B, 0x54, 0x1E, 0x81, 0xC3, 0x37, 0x9E, 0x49, 0x75};
    code.push_back(uint8_t(-int(code.size() + 1)));
    code.push_back(0xF4);
    for (Timing timing : kTimings) {
        for (const uint32_t slice : {3u, 6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                // #GP: SI starts again at FF01 (the read at SI+1Eh crosses the end at SI = FFE1).
                const uint32_t at = 0x600 + 13 * 0x20;
                const uint8_t handler[] = {0xBE, 0x01, 0xFF, 0xCF};  // mov si,0xFF01 ; iret
                std::memcpy(m.Ram() + at, handler, sizeof handler);
                std::memcpy(m.Ram() + 13 * 4, &at, 4);
                m.cpu.regs[6] = 0xFF01;
                m.cpu.regs[1] = 400;
            });
            t.Place(code);
            t.RunAndCompare(slice == 300 ? 600 : 12000, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
        }
    }
}

// Loops of ALU writers, each followed by one of the forms in_line, now and
// then by a late reader (a jump, ADC, PUSHF), with a word read at the end of
// the segment in the middle (#GP, whose handler sees the flags in its frame),
// run by slices that end anywhere, compiled and interpreted, on every loop.
void CheckFlagsWaitAcross(const std::vector<Bytes>& in_line, uint32_t salt) {
    static const Bytes kWriters[] = {{0x01, 0xD8}, {0x29, 0xDA}, {0x31, 0xC2}, {0x83, 0xE3, 0x7F}, {0x42}};
    static const Bytes kReaders[] = {
        {0x74, 0x01, 0x43},  // jz +1 ; inc bx
        {0x78, 0x01, 0x43},  // js +1 ; inc bx
        {0x7A, 0x01, 0x43},  // jp +1 ; inc bx
        {0x72, 0x01, 0x43},  // jc +1 ; inc bx
        {0x70, 0x01, 0x43},  // jo +1 ; inc bx
        {0x11, 0xD8},        // adc ax,bx
        {0x9C, 0x5B},        // pushf ; pop bx
    };
    for (Timing timing : kTimings) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", seed " << seed);
            std::mt19937 rng(seed * 7919 + uint32_t(timing) * 31 + salt);
            const auto take = [&](Bytes& code, const Bytes& b) { code.insert(code.end(), b.begin(), b.end()); };
            Bytes code;
            for (int i = 0; i < 10; ++i) {
                take(code, kWriters[rng() % std::size(kWriters)]);
                take(code, in_line[rng() % in_line.size()]);
                if (rng() % 3 == 0) take(code, kReaders[rng() % std::size(kReaders)]);
                if (i == 5) take(code, {0x8B, 0x44, 0x1F});  // mov ax,[si+1Fh]
            }
            // add si,20h ; dec cx ; jnz start ; hlt
            take(code, {0x83, 0xC6, 0x20, 0x49, 0x75});
            code.push_back(uint8_t(-int(code.size() + 1)));
            code.push_back(0xF4);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                StartAtTheSegmentEnd(m, 60);
                m.cpu.regs[3] = 0x1357;
            });
            t.Place(code);
            t.RunAndCompare(seed & 1 ? 6000 : 600, seed & 1 ? 6 : 300);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u);
        }
    }
}

// Shifts and rotates by a constant, multiplies and DIV emitted in line write
// all the status flags (a rotate only CF and OF) and read none.
TEST(DynarecFlags, InLineShiftsAndMultipliesKeepOlderFlagsExact) {
    CheckFlagsWaitAcross(
        {
            {0xC1, 0xE0, 0x05},        // shl ax,5
            {0xC1, 0xEA, 0x03},        // shr dx,3
            {0xC1, 0xFB, 0x02},        // sar bx,2
            {0xD1, 0xE2},              // shl dx,1
            {0xC1, 0xC3, 0x07},        // rol bx,7
            {0xC1, 0xCA, 0x0F},        // ror dx,15
            {0xD1, 0xC0},              // rol ax,1
            {0x6B, 0xC3, 0x93},        // imul ax,bx,-6Dh
            {0x6B, 0xD0, 0x05},        // imul dx,ax,5
            {0xF7, 0xE3},              // mul bx
            {0xF7, 0xEA},              // imul dx
            {0x31, 0xD2, 0xF7, 0xF7},  // xor dx,dx ; div di (DI stays 300h)
        },
        0);
}

// ALU operations into memory leave their flags to the exits as the
// register forms do, and PUSH and POP pass on what the writer before them
// owes: the exits of the access (refused, or the #GP at the segment's end)
// and the slices' ends meet them.
TEST(DynarecFlags, WritesToMemoryAndStackFormsKeepOlderFlagsExact) {
    CheckFlagsWaitAcross(
        {
            {0x01, 0x5C, 0x02},              // add [si+2],bx
            {0x83, 0x6C, 0x04, 0x07},        // sub word [si+4],7
            {0x80, 0x74, 0x06, 0x5A},        // xor byte [si+6],5Ah
            {0x30, 0x64, 0x03},              // xor [si+3],ah
            {0x81, 0x4C, 0x0A, 0x01, 0x80},  // or word [si+0Ah],8001h
            {0x11, 0x5C, 0x08},              // adc [si+8],bx
            {0x50, 0x5A},                    // push ax ; pop dx
            {0x53},                          // push bx
            {0x6A, 0x35, 0x5D},              // push 35h ; pop bp
            {0x66, 0x50, 0x66, 0x5D},        // push eax ; pop ebp
        },
        1);
}

// A write into the block's own bytes leaves the block after the
// instruction: an ALU operation into memory or a PUSH there, whose flags (or
// those of the writer before the PUSH) nothing in the block reads, so the
// exit after it owes them. Slices that end anywhere meet that exit's flags.
TEST(DynarecFlags, AWriteIntoTheBlocksOwnBytesLeavesWithTheFlagsOwed) {
    struct Case {
        const char* what;
        Bytes code;
        bool stack_in_code;
    };
    // CS is 1000h, IP 100h; the immediate rewritten lies at 10Ah.
    const Case cases[] = {
        // mov cx,200 ; loop: add byte cs:[10Ah],35h ; mov dl,0 ; sub ax,dx ; dec cx ; jnz loop ; hlt
        {"ADD into the immediate of the next instruction",
         {0xB9, 0xC8, 0x00, 0x2E, 0x80, 0x06, 0x0A, 0x01, 0x35, 0xB2, 0x00, 0x29, 0xD0, 0x49, 0x75, 0xF3, 0xF4},
         false},
        // mov cx,200 ; loop: sub cs:[10Ah],bx ; mov dx,0 ; xor ax,dx ; dec cx ; jnz loop ; hlt
        {"SUB of a word into the immediate of the next instruction",
         {0xB9, 0xC8, 0x00, 0x2E, 0x29, 0x1E, 0x0A, 0x01, 0x90, 0xBA, 0x00, 0x00, 0x31, 0xD0, 0x49, 0x75, 0xF2, 0xF4},
         false},
        // mov cx,200 ; loop: xor ax,si ; add byte cs:[10Ch],35h ; mov dl,0 ; adc ax,dx ; dec cx ; jnz loop ; hlt
        // (ADC reads the ADD's carry: it computes its flags, and the exit after it owes the XOR's no more)
        {"ADD read by ADC after it, after an XOR whose flags it writes over",
         {0xB9, 0xC8, 0x00, 0x31, 0xF0, 0x2E, 0x80, 0x06, 0x0C, 0x01, 0x35, 0xB2, 0x00, 0x11, 0xD0, 0x49, 0x75, 0xF1,
          0xF4},
         false},
        // mov cx,200 ; loop: add ax,bx ; push ax ; pop dx ; mov si,0 ; xor ax,si ; dec cx ; jnz loop ; hlt
        // (the stack in the code segment: the push lands on MOV's immediate at 108h)
        {"PUSH into the immediate of an instruction after it, after ADD",
         {0xB9, 0xC8, 0x00, 0x01, 0xD8, 0x50, 0x5A, 0xBE, 0x00, 0x00, 0x31, 0xF0, 0x49, 0x75, 0xF4, 0xF4},
         true},
    };
    for (const Case& c : cases) {
        for (Timing timing : kTimings) {
            for (const uint32_t slice : {3u, 6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[0] = 0x7FF0;
                    m.cpu.regs[3] = 0x8123;
                    if (c.stack_in_code) {
                        m.cpu.LoadRealModeSegment(SEG_SS, 0x1000);
                        m.cpu.regs[4] = 0x10A;
                    }
                });
                t.Place(c.code);
                t.RunAndCompare(slice == 300 ? 2000 : 20000, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u);
            }
        }
    }
}

// An ALU operation of memory with an immediate whose flags a Jcc right
// after reads, in a loop compiled whole, writing into the block's own bytes
// on its last pass: the run's slot (Pentium and fully timed 486 loops)
// keeps the memory operand alone, so the exit taken after that write works
// the flags out with the immediate from the code, as any other exit does.
// The write turns the INC DX after the jump into another one-byte form,
// which the MOV after it puts back. Each writing operation, on every loop,
// real mode (DS the code's segment) and flat, slices of 1-6 cycles and of
// up to 300, against the interpreter.
TEST(DynarecFlags, AnAluImmediateIntoTheBlocksOwnBytesLeavesWithItsFlagsForTheJumpAfter) {
    struct Case {
        const char* what;
        uint8_t alu, immediate, jump;
    };
    constexpr uint32_t kPasses = 200;
    // Each turns the INC DX after the jump into another one-byte form.
    const Case cases[] = {
        {"add byte [di],8 ; jc", 0, 0x08, 0x72},    {"or byte [di],1 ; js", 1, 0x01, 0x78},
        {"adc byte [di],8 ; jo", 2, 0x08, 0x70},    {"sbb byte [di],2 ; jbe", 3, 0x02, 0x76},
        {"and byte [di],0FDh ; jz", 4, 0xFD, 0x74}, {"sub byte [di],2 ; jl", 5, 0x02, 0x7C},
        {"xor byte [di],1 ; jp", 6, 0x01, 0x7A},
    };
    for (const Case& c : cases) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            const bool code32 = Is32(mode);
            // top: alu byte [(e)di],imm ; jcc +1 ; inc dx ;
            // mov byte [(e)di],42h ; sub (e)di,40h ; add al,dl ; dec (e)cx ;
            // jnz top ; hlt: (E)DI walks down onto INC DX at the last pass.
            const uint8_t rm = code32 ? 0x07 : 0x05;
            Bytes code = {0x80, 0,    c.immediate, c.jump, 0x01, 0x42, 0xC6, rm,   0x42,
                          0x83, 0xEF, 0x40,        0x00,   0xD0, 0x49, 0x75, 0xEF, 0xF4};
            code[1] = uint8_t(rm | (c.alu << 3));
            for (Timing timing : kTimings) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << (code32 ? ", flat" : ", real mode") << ", loop "
                                                    << int(timing) << ", slices up to " << slice);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    // (Made once the loop's jumps have counted their targets:
                    // the block then goes on past the Jcc to the loop's end.)
                    t.a.cpu.dynarec->compile_threshold = 3;
                    const uint32_t top = t.CodeAddress();
                    t.Each([&](InterpMachine& m) {
                        if (!code32) m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
                        m.cpu.regs[7] = top + 5 + 0x40 * (kPasses - 1) - m.cpu.seg[SEG_DS].base;
                        m.cpu.regs[1] = kPasses;
                        m.cpu.regs[0] = 0x5A;
                    });
                    t.Place(code);
                    t.RunAndCompare(slice == 300 ? 2000 : 20000, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                }
            }
        }
    }
}

// Shifts and rotates by a constant of every width, operation and count
// that matters (1, across the top bit, the width, past it, 31), and IMUL by
// immediates (0, 1, small, negative, wide) at 16 and 32 bits, each left
// to the exits: an ADD before it, then the shift, INC or nothing (now and
// then with a jump on INC's flags), a read that may fault, and a SUB that
// writes every flag again (the multiply's SF, ZF, AF and PF are those of its
// last step's sum, which only the exits see here). The exits in between
// (slices that end anywhere; in real mode a word read at the end of the
// segment, whose #GP handler sees the flags in its frame) recompute them.
TEST(DynarecFlags, ShiftAndMultiplyFlagsLeftToTheExitsAreExact) {
    struct Shift {
        uint8_t op;
        unsigned bits;
    };
    std::vector<Shift> shifts;
    for (uint8_t op : {0, 1, 4, 5, 6, 7})
        for (unsigned bits : {8u, 16u, 32u}) shifts.push_back({op, bits});
    const unsigned kCounts[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 31};
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        const bool code32 = Is32(mode);
        for (Timing timing : kTimings) {
            for (unsigned part = 0; part < 4; ++part) {
                SCOPED_TRACE(testing::Message() << (code32 ? "flat 32-bit" : "real mode") << ", loop " << int(timing)
                                                << ", part " << part);
                Bytes code;
                const auto put = [&](std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); };
                // Every (operation, width) once per part, the counts turning.
                for (unsigned k = 0; k < shifts.size(); ++k) {
                    const Shift& sh = shifts[k];
                    const unsigned count = kCounts[(k + part * 5) % std::size(kCounts)];
                    // AH DL AL, or AX DX BX (AX fresh from memory after each read).
                    const uint8_t reg = uint8_t(sh.bits == 8 ? "\4\2\0"[k % 3] : "\0\2\3"[k % 3]);
                    put({0x01, 0xD8});  // add ax,bx
                    if ((sh.bits == 32) != code32 && sh.bits != 8) code.push_back(0x66);
                    if (count == 1 && k % 3 == 0)
                        put({uint8_t(sh.bits == 8 ? 0xD0 : 0xD1), uint8_t(0xC0 | (sh.op << 3) | reg)});
                    else
                        put({uint8_t(sh.bits == 8 ? 0xC0 : 0xC1), uint8_t(0xC0 | (sh.op << 3) | reg), uint8_t(count)});
                    if (k % 4 == 1) put({0x43});  // inc bx: the shift still owes its CF
                    // js +1 ; inc bx: INC's own flags are read, and set, while the shift's CF waits.
                    if (k % 8 == 1) put({0x78, 0x01, 0x43});
                    if (k % 3 != 2) put({0x8B, uint8_t(code32 ? 0x46 : 0x44), 0x1F});  // mov ax,[si+1Fh]
                    put({0x29, 0xD3});                                                 // sub bx,dx
                }
                // IMUL r,r/m,imm at 16 and 32 bits, the same around it.
                const uint32_t kMultipliers[] = {0,          1,          3,          0x7F,   0xFFFFFFFF,
                                                 0xFFFFFF93, 0x01000193, 0x85EBCA6B, 0x10000};
                for (unsigned k = 0; k < 2 * std::size(kMultipliers); ++k) {
                    const unsigned bits = k % 2 ? 32 : 16;
                    const uint32_t multiplier = kMultipliers[(k / 2 + part) % std::size(kMultipliers)];
                    const uint8_t reg = uint8_t("\0\2\3"[k % 3]), from = uint8_t("\3\0\2"[k % 3]);
                    put({0x01, 0xD8});  // add ax,bx
                    if ((bits == 32) != code32) code.push_back(0x66);
                    put({0x69, uint8_t(0xC0 | (reg << 3) | from)});
                    for (unsigned i = 0; i < bits / 8; ++i) code.push_back(uint8_t(multiplier >> (8 * i)));
                    if (k % 4 == 1) put({0x43});  // inc bx: the multiply still owes its CF
                    if (k % 8 == 1) put({0x78, 0x01, 0x43});
                    if (k % 3 != 2) put({0x8B, uint8_t(code32 ? 0x46 : 0x44), 0x1F});  // mov ax,[si+1Fh]
                    put({0x29, 0xD3});                                                 // sub bx,dx
                }
                // add si,20h ; dec cx ; jnz near start ; hlt
                put({0x83, 0xC6, 0x20, 0x49, 0x0F, 0x85});
                const int back = -int(code.size() + (code32 ? 4 : 2));
                for (unsigned i = 0; i < (code32 ? 4u : 2u); ++i) code.push_back(uint8_t(uint32_t(back) >> (8 * i)));
                code.push_back(0xF4);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([&](InterpMachine& m) {
                    if (code32) {
                        m.cpu.regs[6] = 0x40000;
                        m.cpu.regs[1] = 30;
                    } else {
                        StartAtTheSegmentEnd(m, 30);
                    }
                    m.cpu.regs[3] = 0x8642A5C3;
                    m.cpu.regs[2] = 0x80000001;
                });
                t.Place(code);
                t.RunAndCompare(part & 1 ? 6000 : 600, part & 1 ? 6 : 300);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u);
            }
        }
    }
}

// Each exit of a block works out the flags still owed to it there, so the
// exits of a block that leaves many flags to them grow long: the jumps over
// them must still reach, or the block is made of half its instructions (the
// loop body of 16-bit code with 32-bit operands below came out as two
// blocks on every loop where the shifts left their flags to the exits).
TEST(DynarecFlags, ABlockWhoseExitsOweManyFlagsIsMadeWhole) {
    const Bytes code = {0x66, 0x67, 0x8D, 0x1C, 0xB5, 0x00, 0x00, 0x00, 0x00,  // lea ebx,[esi*4]
                        0x66, 0x67, 0x8B, 0x04, 0xB3,                          // mov eax,[ebx+esi*4]
                        0x66, 0x67, 0x8D, 0x4C, 0x40, 0x10,                    // lea ecx,[eax+eax*2+10h]
                        0x66, 0x6B, 0xC9, 0x2F,                                // imul ecx,ecx,2Fh
                        0x66, 0x89, 0xF7,                                      // mov edi,esi
                        0x66, 0x81, 0xF7, 0x55, 0x01, 0x00, 0x00,              // xor edi,155h
                        0x66, 0x81, 0xE7, 0xFF, 0x03, 0x00, 0x00,              // and edi,3FFh
                        0x66, 0x67, 0x03, 0x0C, 0xBD, 0x00, 0x00, 0x00, 0x00,  // add ecx,[edi*4]
                        0x66, 0xC1, 0xE1, 0x03,                                // shl ecx,3
                        0x66, 0xC1, 0xC0, 0x0B,                                // rol eax,11
                        0x66, 0x31, 0xC8,                                      // xor eax,ecx
                        0x66, 0x50,                                            // push eax
                        0x66, 0x67, 0x8D, 0x04, 0xEE,                          // lea eax,[esi+ebp*8]
                        0x66, 0x25, 0xFF, 0x03, 0x00, 0x00,                    // and eax,3FFh
                        0x66, 0x59,                                            // pop ecx
                        0x66, 0x67, 0x01, 0x0C, 0x85, 0x00, 0x00, 0x00, 0x00,  // add [eax*4],ecx
                        0x66, 0x67, 0x8D, 0x14, 0x4A,                          // lea edx,[edx+ecx*2]
                        0x66, 0xC1, 0xCA, 0x05,                                // ror edx,5
                        0x66, 0x46,                                            // inc esi
                        0x66, 0x81, 0xFE, 0x00, 0x02, 0x00, 0x00,              // cmp esi,200h
                        0x72, 0x97,                                            // jb start
                        0xF4};                                                 // hlt
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        // (Made once the cache holds the whole loop.)
        t.a.cpu.dynarec->compile_threshold = 8;
        t.Each([](InterpMachine& m) {
            m.cpu.seg[SEG_DS].selector = 0x3000;
            m.cpu.seg[SEG_DS].base = 0x30000;
            m.cpu.regs[6] = 0;
            m.cpu.regs[5] = 0x10;
        });
        t.Place(code);
        const uint32_t start = t.CodeAddress();
        t.RunAndCompare(3000, 300);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        const DynarecBlock* block = BlockAt(*t.a.cpu.dynarec, start);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->instructions, 21u);
    }
}

// The other forms blocks decode and emit themselves: moves, LEA, MOVZX and
// MOVSX, exchanges and stores leave the flags alone; TEST and NEG write them
// all, CLC, STC and CMC the carry (CMC reading it), SAHF all but OF, and
// SETcc reads its condition's, LAHF all but OF.
TEST(DynarecFlags, OwnFormsKeepOlderFlagsExact) {
    CheckFlagsWaitAcross(
        {
            {0x8D, 0x40, 0x05},              // lea ax,[bx+si+5]
            {0x0F, 0xB6, 0xC3},              // movzx ax,bl
            {0x0F, 0xBE, 0xD3},              // movsx dx,bl
            {0xC7, 0x44, 0x02, 0x34, 0x12},  // mov word [si+2],1234h
            {0xA1, 0x10, 0xFF},              // mov ax,[0FF10h]
            {0x87, 0xDA},                    // xchg bx,dx
            {0x98},                          // cbw
            {0x99},                          // cwd
            {0x85, 0xC3},                    // test bx,ax
            {0xA9, 0x01, 0x80},              // test ax,8001h
            {0xF7, 0xD2},                    // not dx
            {0xF7, 0xDB},                    // neg bx
            {0xF5},                          // cmc
            {0xF9},                          // stc
            {0xF8},                          // clc
            {0x9E},                          // sahf
            {0x0F, 0x94, 0xC3},              // setz bl
            {0x0F, 0x9C, 0xC6},              // setl dh
            {0x9F, 0x88, 0xE6},              // lahf ; mov dh,ah
            {0xC6, 0x84, 0x10, 0x00, 0x7F},  // mov byte [si+10h],7Fh
        },
        101);
}

// TEST, NOT and NEG of group 3 (F6, F7), which share their opcodes with the
// multiplies and divisions: TEST and NEG write every status flag (TEST's AF
// cleared), NOT none, so older writers' flags wait for the exits across NOT
// and end at TEST and NEG; byte, word, doubleword and memory operands (a
// TEST's own flags left to the exits from its operands, by their width).
TEST(DynarecFlags, GroupThreeTestNotAndNegKeepOlderFlagsExact) {
    CheckFlagsWaitAcross(
        {
            {0xF7, 0xC2, 0x01, 0x80},                          // test dx,8001h
            {0xF6, 0xC3, 0x81},                                // test bl,81h
            {0xF6, 0xC4, 0x10},                                // test ah,10h
            {0xF7, 0x44, 0x02, 0xFF, 0x00},                    // test word [si+2],0FFh
            {0xF6, 0x44, 0x03, 0x80},                          // test byte [si+3],80h
            {0x66, 0xF7, 0xC2, 0x21, 0x84, 0x00, 0x80},        // test edx,80008421h
            {0x66, 0xF7, 0x44, 0x02, 0x00, 0x80, 0x00, 0x00},  // test dword [si+2],8000h
            {0xF7, 0xD0},                                      // not ax
            {0xF6, 0xD3},                                      // not bl
            {0xF7, 0xDA},                                      // neg dx
            {0xF6, 0xDB},                                      // neg bl
            {0xF7, 0x5C, 0x04},                                // neg word [si+4]
        },
        202);
}

// LAHF right after each kind of writer, compiled in the block: the writers
// whose flags would otherwise wait for the exits (ALU forms, INC and DEC,
// shifts and rotates by a constant, IMUL by a constant, a compare with
// memory), SAHF's and the carry's. AH goes into DX, which the next pass's
// operands come from; real mode and flat 32-bit, every loop, against the
// interpreter, nothing of it but the HLT run by the interpreter inside the
// block.
TEST(DynarecFlags, LahfReadsEveryWritersFlagsInLine) {
    struct WriterCase {
        const char* what;
        Bytes writer;  // with AX, BX and DX the operands, SI the data
    };
    const WriterCase cases[] = {
        {"add", {0x01, 0xD8}},         // add ax,bx
        {"sub", {0x29, 0xDA}},         // sub dx,bx
        {"and", {0x21, 0xD3}},         // and bx,dx
        {"xor", {0x31, 0xC2}},         // xor dx,ax
        {"inc", {0x42}},               // inc dx
        {"dec", {0x4B}},               // dec bx
        {"neg", {0xF7, 0xDB}},         // neg bx
        {"shl", {0xC1, 0xE0, 0x03}},   // shl ax,3
        {"sar", {0xD1, 0xFB}},         // sar bx,1
        {"rol", {0xC1, 0xC3, 0x07}},   // rol bx,7: CF and OF, the others older
        {"imul", {0x6B, 0xC3, 0x85}},  // imul ax,bx,-7Bh
        {"cmp with memory", {0x3B}},   // cmp ax,[si+2] (ModRM and displacement added)
        {"sahf", {0x9E}},
        {"cmc", {0xF5}},
    };
    for (const WriterCase& c : cases) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (Timing timing : kTimings) {
                SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing));
                const bool code32 = Is32(mode);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([](InterpMachine& m) {
                    m.cpu.regs[0] = 0x7FF3;
                    m.cpu.regs[1] = 50;
                    m.cpu.regs[2] = 0x0F01;
                    m.cpu.regs[3] = 0x8009;
                });
                // loop: <writer> ; lahf ; xor dl,ah ; rol dx,3 ; add ax,imm ; add bx,dx ; dec cx ; jnz loop ; hlt
                Bytes code = c.writer;
                if (c.writer == Bytes{0x3B}) code.insert(code.end(), {uint8_t(code32 ? 0x46 : 0x44), 0x02});
                code.insert(code.end(), {0x9F, 0x30, 0xE2, 0xC1, 0xC2, 0x03, 0x05, 0x35, 0x92});
                if (code32) code.insert(code.end(), {0x00, 0x00});
                code.insert(code.end(), {0x01, 0xD3, 0x49, 0x75});
                code.push_back(uint8_t(-int(code.size() + 1)));
                code.push_back(0xF4);
                t.Place(code);
                const bool short_slices = ((&c - cases) + int(timing)) & 1;
                t.RunAndCompare(short_slices ? 3000 : 300, short_slices ? 5 : 300);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                const Dynarec& d = *t.a.cpu.dynarec;
                EXPECT_GT(d.block_instructions, 200u);
                EXPECT_LE(d.interpreted_instructions, 1u) << "LAHF runs compiled (HLT may not)";
            }
        }
    }
}

}  // namespace

// Each of the sixteen conditions read by a short jump two and three
// instructions after the writers of its flags: SUB or ADD writes them all,
// INC or DEC all but CF, so the jump reads the older writer's carry and the
// newer writer's others; MOVs in between leave them alone.
TEST(DynarecFlags, ConditionsReadFlagsOfOlderWriters) {
    for (Timing timing : kTimings) {
        for (uint8_t cc = 0; cc < 16; ++cc) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", condition " << int(cc));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                m.cpu.regs[0] = 0x7FF0;
                m.cpu.regs[1] = 60;
                m.cpu.regs[2] = 0x0013;
                m.cpu.regs[3] = 0xFFFD;
            });
            // loop: sub ax,dx ; add bx,3 ; inc bx ; mov si,ax ; mov di,bx ; jcc +2 ;
            //       add dx,di ; xor bl,ah ; dec cx ; jnz loop ; hlt
            Bytes code = {0x29, 0xD0, 0x83, 0xC3, 0x03, 0x43, 0x89, 0xC6, 0x89, 0xDF, uint8_t(0x70 + cc),
                          0x02, 0x01, 0xFA, 0x30, 0xE3, 0x49, 0x75};
            code.push_back(uint8_t(-int(code.size() + 1)));
            code.push_back(0xF4);
            t.Place(code);
            t.RunAndCompare(cc & 1 ? 3000 : 200, cc & 1 ? 4 : 300);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
        }
    }
}

namespace {

// Units of a writer of the status flags (an ALU operation, INC, DEC, CMP or
// TEST) right before a short conditional jump, which jumps over an
// instruction that writes them again (all of them, or all but CF: INC) to a
// reader of the writer's flags: on the way taken only that reader sees
// them, and it runs in another block, after the exit. Now and then a
// compare with memory whose word at the end of the segment faults (#GP,
// whose handler sees the flags in its frame) stands in for the writer. Run
// by slices that end anywhere and compiled against the interpreter on
// every loop.
Bytes WriterJumpLoop(std::mt19937& rng, int units) {
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    Bytes code;
    const auto put = [&](std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); };
    const auto reg = [&] { return uint8_t(pick(3) == 0 ? 0 : pick(2) ? 2 : 3); };  // AX DX BX
    static const uint8_t kOps[] = {0, 1, 4, 5, 6, 7};                              // not ADC, SBB
    const auto op = [&] { return kOps[pick(6)]; };
    static const Bytes kReaders[] = {
        {0x11, 0xD8},        // adc ax,bx
        {0x19, 0xCA},        // sbb dx,cx
        {0x9C, 0x5B},        // pushf ; pop bx
        {0x9F, 0x00, 0xE2},  // lahf ; add dl,ah
        {0x0F, 0x9F, 0xC3},  // setg bl
        {0x0F, 0x96, 0xC6},  // setbe dh
        {0x0F, 0x9A, 0xC3},  // setp bl
        {0x0F, 0x90, 0xC7},  // seto bh
    };
    for (int i = 0; i < units; ++i) {
        switch (pick(11)) {
            case 8: put({uint8_t(0x84 | pick(2)), uint8_t(0xC0 | (reg() << 3) | reg())}); break;  // test r,r
            case 9: put({0xA9, uint8_t(rng()), uint8_t(rng())}); break;                           // test ax,imm16
            case 10: put({0x85, 0x44, uint8_t(pick(8) * 2)}); break;                              // test [si+d],ax
            case 0: put({uint8_t(0x39 | (pick(2) << 1)), uint8_t(0xC0 | (reg() << 3) | reg())}); break;  // cmp
            case 1: put({uint8_t((op() << 3) | 1), uint8_t(0xC0 | (reg() << 3) | reg())}); break;        // op r,r
            case 2: put({uint8_t((op() << 3) | 0), uint8_t(0xC0 | (reg() << 3) | (reg() + 4 * pick(2)))}); break;
            case 3: put({0x83, uint8_t(0xC0 | (op() << 3) | reg()), uint8_t(rng())}); break;  // op r,imm8
            case 4: put({uint8_t((pick(2) ? 0x40 : 0x48) | reg())}); break;                   // inc, dec
            case 5: put({uint8_t((op() << 3) | 5), uint8_t(rng()), uint8_t(rng())}); break;   // op ax,imm16
            case 6: put({0x3B, 0x44, 0x1F}); break;                   // cmp ax,[si+1Fh]: faults at the segment's end
            default: put({0x39, 0x44, uint8_t(pick(8) * 2)}); break;  // cmp [si+d],ax
        }
        // jcc over the next writer (two bytes, or INC: one) to a reader.
        const bool inc = pick(3) == 0;
        put({uint8_t(0x70 + pick(16)), uint8_t(inc ? 1 : 2)});
        if (inc)
            put({uint8_t(0x40 | reg())});
        else
            put({uint8_t((op() << 3) | 1), uint8_t(0xC0 | (reg() << 3) | reg())});
        const Bytes& r = kReaders[pick(std::size(kReaders))];
        code.insert(code.end(), r.begin(), r.end());
    }
    // add si,2 ; dec cx ; jnz start ; hlt
    put({0x83, 0xC6, 0x02, 0x49, 0x75});
    code.push_back(uint8_t(-int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

}  // namespace

TEST(DynarecFlags, JumpsRightAfterTheirWriterSeeTheInterpretersFlags) {
    uint64_t host_branches = 0;
    for (Timing timing : kTimings) {
        uint64_t branches_here = 0;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", seed " << seed);
            std::mt19937 rng(seed * 2909 + uint32_t(timing) * 17);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            const bool short_slices = seed % 3 == 0;
            t.Each([&](InterpMachine& m) {
                StartAtTheSegmentEnd(m, short_slices ? 4 : 50);
                m.cpu.regs[6] = 0xFF80;
                m.cpu.regs[0] = 0x8001;
                m.cpu.regs[2] = 0x7FFF;
                m.cpu.regs[3] = 0x00FF;
            });
            // (At most ten bytes a unit: the closing jump's reach.)
            t.Place(WriterJumpLoop(rng, 6 + int(rng() % 5)));
            // Long slices (the runs' ways without charges) and slices of
            // one to six cycles (their ways one by one and every exit).
            if (short_slices)
                t.RunAndCompare(6000, 6);
            else
                t.RunAndCompare(300, 400);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, short_slices ? 20u : 300u);
            branches_here += t.a.cpu.dynarec->host_flag_branches;
        }
        // The runs of the Pentium and fully timed 486 loops (those with the
        // code's lines held) branch on the host's flags.
        if (timing == Timing::kPentium || timing == Timing::kFull486Cached) {
            EXPECT_GT(branches_here, 0u) << "loop " << int(timing);
        }
        host_branches += branches_here;
    }
    EXPECT_GT(host_branches, 0u);
}

// A jump on the host's flags taken to code whose bytes the loop rewrites
// every pass (beyond its own): the count of the target's components is not
// the one the block noted, so the jump's routine runs it, reading its
// condition from EFLAGS, which the compare before it left to the exits.
TEST(DynarecFlags, JumpsToRewrittenTargetsReadTheOwedFlags) {
    for (Timing timing : {Timing::kPentium, Timing::kFull486Cached}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, FamilyOf(timing), timing);
        // start: sub ax,dx ; mov cs:[di],ax ; cmp ax,bx ; jb t ; add bx,ax ;
        //        dec cx ; jnz start ; hlt
        // t:     adc dx,bx ; dec cx ; jnz start ; hlt ; (the word [di])
        const Bytes code = {0x29, 0xD0, 0x2E, 0x89, 0x05, 0x39, 0xD8, 0x72, 0x06, 0x01, 0xC3, 0x49,
                            0x75, 0xF2, 0xF4, 0x11, 0xDA, 0x49, 0x75, 0xEC, 0xF4, 0x90, 0x90};
        t.Each([](InterpMachine& m) {
            m.cpu.regs[0] = 0x4000;
            m.cpu.regs[1] = 400;
            m.cpu.regs[2] = 0x0123;
            m.cpu.regs[3] = 0x2000;
            m.cpu.regs[7] = m.cpu.eip + 21;
        });
        t.Place(code);
        t.RunAndCompare(200, 500);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->host_flag_branches, 0u);
    }
}

// Readers of a form's flags right after it: a jump on each flag, SETcc,
// ADC, PUSHF, LAHF, and a writer over them all (then only the exits see
// them). Each writes at most BP, DL, DH and AH.
const std::vector<Bytes> kFormReaders = {
    {0x74, 0x01, 0x45},        // jz +1 ; inc bp
    {0x72, 0x01, 0x45},        // jc +1 ; inc bp
    {0x70, 0x01, 0x45},        // jo +1 ; inc bp
    {0x78, 0x01, 0x45},        // js +1 ; inc bp
    {0x7A, 0x01, 0x45},        // jp +1 ; inc bp
    {0x7E, 0x01, 0x45},        // jle +1 ; inc bp
    {0x0F, 0x92, 0xC6},        // setc dh
    {0x0F, 0x90, 0xC6},        // seto dh
    {0x0F, 0x9A, 0xC6},        // setp dh
    {0x0F, 0x98, 0xC6},        // sets dh
    {0x83, 0xD5, 0x00},        // adc bp,0
    {0x9C, 0x5A, 0x01, 0xD5},  // pushf ; pop dx ; add bp,dx
    {0x01, 0xD5},              // add bp,dx
    {0x9F, 0x00, 0xE2},        // lahf ; add dl,ah (last: AH may be an operand's)
};

// A form whose flags kFormReaders read, at the operand size wide.
struct ReadForm {
    const char* what;
    bool wide;
    Bytes op;       // its opcode bytes
    int reg;        // the ModRM reg field of a memory operand [SI]/[ESI], or -1: modrm
    uint8_t modrm;  // a register form's
    int immediate;  // or -1
};

// Each form with each of the readers of one half of kFormReaders in turn
// (a loop for each half), each pair after one of the instructions of
// before in turn: `start: <load> (<before> <form> <reader>)... <end> ;
// add si,4 ; dec cx ; jnz start`, with SI walking operands at the data
// (load, before and end as the mode's code encodes them). Then
// CheckLoopFlags runs them
// compiled and interpreted on every loop, slices of one to six cycles and
// long ones, 20 passes of mov cx,2 and the loop.
void CheckFormReaders(Mode mode, const std::vector<ReadForm>& forms, const Bytes& load,
                      const std::vector<Bytes>& before, const Bytes& end,
                      const std::function<void(InterpMachine&)>& setup) {
    const bool code32 = Is32(mode);
    const auto size = [&](Bytes& b, bool wide) {
        if (wide != code32) b.push_back(0x66);
    };
    std::vector<LoopBody> loops;
    for (size_t k = 0; k < 2 * forms.size(); ++k) {
        const ReadForm& f = forms[k / 2];
        Bytes body = load;
        const size_t half = kFormReaders.size() / 2;
        for (size_t r = (k % 2) * half; r < (k % 2 + 1) * half; ++r) {
            body.insert(body.end(), before[r % before.size()].begin(), before[r % before.size()].end());
            size(body, f.wide);
            body.insert(body.end(), f.op.begin(), f.op.end());
            body.push_back(f.reg >= 0 ? uint8_t((f.reg << 3) | (code32 ? 0x06 : 0x04)) : f.modrm);
            if (f.immediate >= 0) body.push_back(uint8_t(f.immediate));
            body.insert(body.end(), kFormReaders[r].begin(), kFormReaders[r].end());
        }
        body.insert(body.end(), end.begin(), end.end());
        size(body, true);
        body.insert(body.end(), {0x83, 0xC6, 0x04});
        body.push_back(0x49);
        loops.push_back({f.what, body, 0x75});
    }
    Bytes head = {0xB9, 0x02, 0x00};
    if (code32) head.insert(head.end(), {0x00, 0x00});
    CheckLoopFlags(mode, head, loops, kFormReaders, {}, setup, 1);
}

// Operands for CheckFormReaders' loops at data (SI's start): dwords of 0,
// single bits at each end and many bits, and at data + 400h counts and bit
// indexes of 0, 1, 7, 8, 15, 16, 17, 31, 32, beyond and negative, with
// random ones between, and random dwords at data + 800h.
std::function<void(InterpMachine&)> FormOperands(uint32_t data) {
    return [data](InterpMachine& m) {
        static const uint32_t kSpecial[] = {0,       1,          2,          3,          0x80000000, 0xC0000000, 0x8000,
                                            0x10000, 0xFFFFFFFF, 0x40000000, 0x00010001, 0x7FFF,     0x00018000};
        static const uint32_t kIndexes[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 0xFFFFFFF0, 100, 0xFFFF, 0x100};
        std::mt19937 rng(97);
        for (uint32_t k = 0; k < 256; ++k) {
            const uint32_t v = k % 3 == 0 ? kSpecial[(k / 3) % std::size(kSpecial)] : uint32_t(rng());
            const uint32_t i = k % 2 == 0 ? kIndexes[(k / 2) % std::size(kIndexes)] : uint32_t(rng() % 512);
            const uint32_t x = uint32_t(rng());
            std::memcpy(m.Ram() + data + 4 * k, &v, 4);
            std::memcpy(m.Ram() + data + 0x400 + 4 * k, &i, 4);
            std::memcpy(m.Ram() + data + 0x800 + 4 * k, &x, 4);
        }
        m.cpu.regs[6] = data;
    };
}

// Bit scans and bit tests, after a compare or a test whose flags they
// write over or keep, then each reader: at both widths, of registers and
// of memory, by a register and by an immediate, in real mode, flat and
// paged 32-bit code. The operand in AX/EAX, the bit index in BX/EBX, the
// result into DX/EDX.
TEST(DynarecFlags, BitScansAndTestsLeaveTheirFlagsToEveryReader) {
    const std::vector<ReadForm> forms = {
        {"bsf edx,eax", true, {0x0F, 0xBC}, -1, 0xD0, -1},  {"bsr edx,eax", true, {0x0F, 0xBD}, -1, 0xD0, -1},
        {"bsf dx,ax", false, {0x0F, 0xBC}, -1, 0xD0, -1},   {"bsr dx,ax", false, {0x0F, 0xBD}, -1, 0xD0, -1},
        {"bsf edx,[si]", true, {0x0F, 0xBC}, 2, 0, -1},     {"bsr dx,[si]", false, {0x0F, 0xBD}, 2, 0, -1},
        {"bt eax,ebx", true, {0x0F, 0xA3}, -1, 0xD8, -1},   {"bts eax,ebx", true, {0x0F, 0xAB}, -1, 0xD8, -1},
        {"btr ax,bx", false, {0x0F, 0xB3}, -1, 0xD8, -1},   {"btc eax,ebx", true, {0x0F, 0xBB}, -1, 0xD8, -1},
        {"bt [si],ebx", true, {0x0F, 0xA3}, 3, 0, -1},      {"bt [si],bx", false, {0x0F, 0xA3}, 3, 0, -1},
        {"bt eax,31", true, {0x0F, 0xBA}, -1, 0xE0, 31},    {"btc ax,17", false, {0x0F, 0xBA}, -1, 0xF8, 17},
        {"bt dword [si],16", true, {0x0F, 0xBA}, 4, 0, 16},
    };
    // test bl,3 (ZF often set) or cmp bl,40h.
    const std::vector<Bytes> before = {{0xF6, 0xC3, 0x03}, {0x80, 0xFB, 0x40}};
    for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const uint32_t data = Is32(mode) ? 0x44000 : 0x4000;
        // mov eax,[si] ; mov ebx,[si+400h]
        const Bytes load = Is32(mode) ? Bytes{0x8B, 0x06, 0x8B, 0x9E, 0x00, 0x04, 0x00, 0x00}
                                      : Bytes{0x66, 0x8B, 0x04, 0x66, 0x8B, 0x9C, 0x00, 0x04};
        CheckFormReaders(mode, forms, load, before, {}, FormOperands(data));
    }
}

namespace {

// A flag writer of the loops below.
struct FlagWriter {
    const char* what;
    Bytes op;
};

// Loops of four conditions each over all sixteen: after two loads, each
// writer, one of `between` in turn, then the condition's SETcc of DL shifted
// into EBP or its Jcc skipping `lea ebp,[ebp+ebp*2+1]`, the two in turn.
std::vector<LoopBody> WriterReaderLoops(const std::vector<FlagWriter>& writers, const std::vector<Bytes>& between) {
    std::vector<LoopBody> loops;
    unsigned index = 0;
    for (const FlagWriter& w : writers) {
        for (uint8_t quarter = 0; quarter < 16; quarter += 4) {
            // mov eax,[esi] ; mov ebx,[esi+400h]
            Bytes body = {0x8B, 0x06, 0x8B, 0x9E, 0x00, 0x04, 0x00, 0x00};
            for (uint8_t cc = quarter; cc < quarter + 4; ++cc, ++index) {
                const Bytes& b = between[index % between.size()];
                body.insert(body.end(), w.op.begin(), w.op.end());
                body.insert(body.end(), b.begin(), b.end());
                if ((index / between.size()) % 2 == 0)
                    body.insert(body.end(), {0x0F, uint8_t(0x90 | cc), 0xC2, 0x8D, 0x2C, 0x6A});
                else
                    body.insert(body.end(), {uint8_t(0x70 | cc), 0x04, 0x8D, 0x6C, 0x6D, 0x01});
            }
            body.insert(body.end(), {0x83, 0xC6, 0x04, 0x49});
            loops.push_back({w.what, body, 0x75});
        }
    }
    return loops;
}

}  // namespace

// SETcc of every condition after each kind of flag writer, straight after
// it or past a LEA, a MOV, another SETcc or a store to memory (none of them
// touch the flags): `load ; (<writer> <between> setcc dl ; lea ebp,[edx+ebp*2])
// x8 ; add esi,4 ; dec ecx ; jnz start`, the results shifted into EBP (one
// loop for each half of the conditions).
// INC and DEC keep the carry of what came before them (the shift before
// the first, the compare of the pass before, then each other's), and the
// shifts leave flags the host's own do not. Flat and paged 32-bit code.
TEST(DynarecFlags, SetccOfEveryConditionAfterEachWriterAndWhatLiesBetween) {
    const std::vector<FlagWriter> writers = {
        {"cmp eax,ebx", {0x39, 0xD8}},
        {"sub eax,ebx", {0x29, 0xD8}},
        {"add eax,ebx", {0x01, 0xD8}},
        {"test eax,ebx", {0x85, 0xD8}},
        {"cmp al,bl", {0x38, 0xD8}},
        {"cmp ax,bx", {0x66, 0x39, 0xD8}},
        {"cmp eax,19h", {0x83, 0xF8, 0x19}},
        {"inc eax", {0x40}},
        {"dec bx", {0x66, 0x4B}},
        {"shl eax,1", {0xD1, 0xE0}},
        {"shr eax,3", {0xC1, 0xE8, 0x03}},
        {"sar ebx,31", {0xC1, 0xFB, 0x1F}},
    };
    // Each condition takes the k % 5th of these between its writer and it.
    const std::vector<Bytes> between = {
        {},
        {0x8D, 0x54, 0x98, 0x03},  // lea edx,[eax+ebx*4+3]
        {0x89, 0xC2},              // mov edx,eax
        {0x0F, 0x9E, 0xC6},        // setle dh
        {0x89, 0x46, 0x7C},        // mov [esi+7Ch],eax
    };
    std::vector<LoopBody> loops;
    for (const FlagWriter& w : writers) {
        for (uint8_t half = 0; half < 16; half += 8) {
            // mov eax,[esi] ; mov ebx,[esi+400h]
            Bytes body = {0x8B, 0x06, 0x8B, 0x9E, 0x00, 0x04, 0x00, 0x00};
            for (uint8_t cc = half; cc < half + 8; ++cc) {
                body.insert(body.end(), w.op.begin(), w.op.end());
                body.insert(body.end(), between[cc % between.size()].begin(), between[cc % between.size()].end());
                body.insert(body.end(), {0x0F, uint8_t(0x90 | cc), 0xC2, 0x8D, 0x2C, 0x6A});
            }
            body.insert(body.end(), {0x83, 0xC6, 0x04, 0x49});
            loops.push_back({w.what, body, 0x75});
        }
    }
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        // mov ecx,2
        CheckLoopFlags(mode, {0xB9, 0x02, 0x00, 0x00, 0x00}, loops, kFormReaders, {}, FormOperands(0x44000), 1);
    }
}

// Jcc and SETcc of every condition reading a writer's flags past what
// changes none of them: LEAs at either address size, moves between
// registers and of a constant, another SETcc, loads and stores (paged ones
// walk the tables), a JMP to the next instruction, where a block may end,
// conditional jumps short and near over a move (a three-way compare's
// `cmp / je / jb`, taken they leave the block), and the slices' ends. The jump skips `lea ebp,[ebp+ebp*2+1]`; the SETcc's
// byte is shifted into EBP. Four conditions a loop; INC and DEC keep the
// carry of what came before them.
TEST(DynarecFlags, JccAndSetccReadTheirWritersFlagsPastWhatWritesNone) {
    const std::vector<FlagWriter> writers = {
        {"cmp eax,ebx", {0x39, 0xD8}}, {"sub eax,ebx", {0x29, 0xD8}},       {"test eax,ebx", {0x85, 0xD8}},
        {"cmp al,bl", {0x38, 0xD8}},   {"cmp eax,19h", {0x83, 0xF8, 0x19}}, {"inc eax", {0x40}},
        {"dec bx", {0x66, 0x4B}},      {"shl eax,1", {0xD1, 0xE0}},
    };
    const std::vector<Bytes> between = {
        {},
        {0x8D, 0x54, 0x98, 0x03},                          // lea edx,[eax+ebx*4+3]
        {0x67, 0x8D, 0x50, 0x05},                          // lea edx,[bx+si+5]
        {0xBA, 0x78, 0x56, 0x34, 0x12},                    // mov edx,12345678h
        {0x8D, 0x50, 0xD0, 0x0F, 0x9E, 0xC6, 0x89, 0xC2},  // lea edx,[eax-30h] ; setle dh ; mov edx,eax
        {0x8B, 0x56, 0x08},                                // mov edx,[esi+8]
        {0x89, 0x46, 0x7C},                                // mov [esi+7Ch],eax
        {0xEB, 0x00},                                      // jmp $+2
        {0x8D, 0x14, 0x00, 0x8B, 0x56, 0x0C},              // lea edx,[eax+eax] ; mov edx,[esi+0Ch]
        {0x74, 0x02, 0x89, 0xC2},                          // jz +2 ; mov edx,eax
        {0x8D, 0x50, 0x01, 0x72, 0x02, 0x89, 0xC2},        // lea edx,[eax+1] ; jc +2 ; mov edx,eax
        {0x0F, 0x84, 0x02, 0x00, 0x00, 0x00, 0x89, 0xC2},  // jz near +2 ; mov edx,eax
    };
    std::vector<LoopBody> loops = WriterReaderLoops(writers, between);
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        // mov ecx,2
        CheckLoopFlags(mode, {0xB9, 0x02, 0x00, 0x00, 0x00}, loops, kFormReaders, {}, FormOperands(0x44000), 1);
    }
}

// Jcc and SETcc of every condition right after a shift or rotate by a
// constant, or past what changes no flag: a 32-bit one's own CF, ZF, SF
// and PF (a rotate's CF) may serve them, its OF past a count of 1 and a
// narrower one's flags not, and counts of 0 and 32 (masked) leave the
// compare's before them. Then loops closed by a shift's jump (an integer
// square root's `shr eax,2 ; jnz`), taken and not, with the slices' ends and
// the readers after them at its exits. The jump skips
// `lea ebp,[ebp+ebp*2+1]`; the SETcc's byte is shifted into EBP.
TEST(DynarecFlags, JccAndSetccReadAShiftsOwnFlags) {
    const std::vector<FlagWriter> writers = {
        {"shr eax,2", {0xC1, 0xE8, 0x02}},
        {"shl eax,31", {0xC1, 0xE0, 0x1F}},
        {"sar eax,1", {0xD1, 0xF8}},
        {"sar eax,2", {0xC1, 0xF8, 0x02}},
        {"shr eax,33", {0xC1, 0xE8, 0x21}},
        {"sal eax,3", {0xC1, 0xF0, 0x03}},
        {"rol eax,2", {0xC1, 0xC0, 0x02}},
        {"ror eax,31", {0xC1, 0xC8, 0x1F}},
        {"shr ax,2", {0x66, 0xC1, 0xE8, 0x02}},
        {"shl al,3", {0xC0, 0xE0, 0x03}},
        {"cmp ; shr eax,0", {0x39, 0xD8, 0xC1, 0xE8, 0x00}},
        {"cmp ; shl eax,32", {0x39, 0xD8, 0xC1, 0xE0, 0x20}},
    };
    const std::vector<Bytes> between = {
        {},
        {},
        {0x8D, 0x54, 0x98, 0x03},        // lea edx,[eax+ebx*4+3]
        {0xBA, 0x78, 0x56, 0x34, 0x12},  // mov edx,12345678h
        {0x89, 0x46, 0x7C},              // mov [esi+7Ch],eax
        {0x0F, 0x9E, 0xC6},              // setle dh
        {0x8B, 0x56, 0x08},              // mov edx,[esi+8]
    };
    std::vector<LoopBody> loops = WriterReaderLoops(writers, between);
    // lea ebx,[eax+edx] ; shr edx,1 ; cmp ecx,ebx ; jb +4 ; sub ecx,ebx ;
    // add edx,eax ; <shift of eax> ; <jump back>
    const Bytes root = {0x8D, 0x1C, 0x10, 0xD1, 0xEA, 0x39, 0xD9, 0x72, 0x04, 0x29, 0xD9, 0x01, 0xC2};
    const std::vector<LoopBody> closing = {
        {"shr eax,2 ; jnz", {0xC1, 0xE8, 0x02}, 0x75},
        {"shr eax,1 ; ja", {0xD1, 0xE8}, 0x77},
        {"shr eax,1 ; jnz", {0xD1, 0xE8}, 0x75},
        {"sar eax,3 ; jg", {0xC1, 0xF8, 0x03}, 0x7F},
        {"sar eax,2 ; js, then jnz", {0xC1, 0xF8, 0x02, 0x78, 0x00}, 0x75},
        {"ror eax,1 ; jae", {0xD1, 0xC8}, 0x73},
        {"shr eax,2 ; jp, then jnz", {0xC1, 0xE8, 0x02, 0x7A, 0x00}, 0x75},
    };
    std::vector<LoopBody> roots;
    for (const LoopBody& c : closing) {
        Bytes body = root;
        body.insert(body.end(), c.body.begin(), c.body.end());
        roots.push_back({c.what, body, c.jump});
    }
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        // mov ecx,2
        CheckLoopFlags(mode, {0xB9, 0x02, 0x00, 0x00, 0x00}, loops, kFormReaders, {}, FormOperands(0x44000), 1);
        // mov ecx,[esi] ; mov eax,40000000h ; xor edx,edx ; then add esi,4
        CheckLoopFlags(mode, {0x8B, 0x0E, 0xB8, 0x00, 0x00, 0x00, 0x40, 0x31, 0xD2}, roots, kFormReaders,
                       {0x83, 0xC6, 0x04}, FormOperands(0x44000), 1);
    }
}

// Shifts and rotates by CL and double shifts by CL, whose count of 0
// leaves the flags of the compare before them (owed by the exits where
// nothing else reads them), and double shifts by a constant, then each
// reader: every width, counts of 0, 1, the width and beyond, in real mode,
// flat and paged 32-bit code. The operand in AL/AX/EAX, CL the count,
// DX/EDX the double shift's source.
TEST(DynarecFlags, ShiftsByClAndDoubleShiftsLeaveTheirFlagsToEveryReader) {
    const std::vector<ReadForm> forms = {
        {"rol eax,cl", true, {0xD3}, -1, 0xC0, -1},
        {"ror ax,cl", false, {0xD3}, -1, 0xC8, -1},
        {"shl eax,cl", true, {0xD3}, -1, 0xE0, -1},
        {"shr al,cl", true, {0xD2}, -1, 0xE8, -1},
        {"sar eax,cl", true, {0xD3}, -1, 0xF8, -1},
        {"shl ax,cl", false, {0xD3}, -1, 0xE0, -1},
        {"rol dl,cl", true, {0xD2}, -1, 0xC2, -1},
        {"shld eax,edx,cl", true, {0x0F, 0xA5}, -1, 0xD0, -1},
        {"shrd ax,dx,cl", false, {0x0F, 0xAD}, -1, 0xD0, -1},
        {"shrd eax,edx,cl", true, {0x0F, 0xAD}, -1, 0xD0, -1},
        {"shld ax,dx,cl", false, {0x0F, 0xA5}, -1, 0xD0, -1},
        {"shrd eax,edx,7", true, {0x0F, 0xAC}, -1, 0xD0, 7},
        {"shld eax,edx,31", true, {0x0F, 0xA4}, -1, 0xD0, 31},
        {"shld ax,dx,13", false, {0x0F, 0xA4}, -1, 0xD0, 13},
        {"shrd ax,dx,17", false, {0x0F, 0xAC}, -1, 0xD0, 17},
    };
    // cmp bl,dl or sub bx,dx, or add ebx,edx: flags of every kind.
    const std::vector<Bytes> before = {{0x38, 0xD3}, {0x29, 0xD3}, {0x66, 0x01, 0xD3}};
    for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const uint32_t data = Is32(mode) ? 0x44000 : 0x4000;
        // push ecx ; mov eax,[si] ; mov ecx,[si+400h] ; mov edx,[si+800h] ; mov ebx,edx (then pop ecx)
        const Bytes load = Is32(mode) ? Bytes{0x51, 0x8B, 0x06, 0x8B, 0x8E, 0x00, 0x04, 0x00, 0x00,
                                              0x8B, 0x96, 0x00, 0x08, 0x00, 0x00, 0x89, 0xD3}
                                      : Bytes{0x51, 0x66, 0x8B, 0x04, 0x66, 0x8B, 0x8C, 0x00, 0x04,
                                              0x66, 0x8B, 0x94, 0x00, 0x08, 0x66, 0x89, 0xD3};
        CheckFormReaders(mode, forms, load, before, Bytes{0x59}, FormOperands(data));
    }
}

// MUL, IMUL and IMUL r,r/m of registers and memory at every width, then
// each reader: the multiplicand in EAX, the multiplier in EBX from the
// counts and indexes (few steps, many, negative) or in [SI], after
// writers of every kind. In real mode, flat and paged 32-bit code.
TEST(DynarecFlags, MultipliesLeaveTheirFlagsToEveryReader) {
    const std::vector<ReadForm> forms = {
        {"mul ebx", true, {0xF7}, -1, 0xE3, -1},         {"imul ebx", true, {0xF7}, -1, 0xEB, -1},
        {"mul bx", false, {0xF7}, -1, 0xE3, -1},         {"imul bx", false, {0xF7}, -1, 0xEB, -1},
        {"mul bl", true, {0xF6}, -1, 0xE3, -1},          {"imul bl", false, {0xF6}, -1, 0xEB, -1},
        {"mul dword [si]", true, {0xF7}, 4, 0, -1},      {"imul word [si]", false, {0xF7}, 5, 0, -1},
        {"mul byte [si]", false, {0xF6}, 4, 0, -1},      {"imul edx,ebx", true, {0x0F, 0xAF}, -1, 0xD3, -1},
        {"imul dx,[si]", false, {0x0F, 0xAF}, 2, 0, -1}, {"imul edx,[si]", true, {0x0F, 0xAF}, 2, 0, -1},
    };
    // cmp bl,dl or sub bx,dx, or add ebx,edx: flags of every kind.
    const std::vector<Bytes> before = {{0x38, 0xD3}, {0x29, 0xD3}, {0x66, 0x01, 0xD3}};
    for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const uint32_t data = Is32(mode) ? 0x44000 : 0x4000;
        // mov eax,[si+800h] ; mov ebx,[si+400h]
        const Bytes load = Is32(mode) ? Bytes{0x8B, 0x86, 0x00, 0x08, 0x00, 0x00, 0x8B, 0x9E, 0x00, 0x04, 0x00, 0x00}
                                      : Bytes{0x66, 0x8B, 0x84, 0x00, 0x08, 0x66, 0x8B, 0x9C, 0x00, 0x04};
        CheckFormReaders(mode, forms, load, before, {}, FormOperands(data));
    }
}

// DIV and IDIV of registers and of memory at every width, then each
// reader. The dividend from random dwords with its high half below the
// divisor (DIV: none, or the divisor halved; IDIV: the low half's sign,
// its sign turned by NEG first or not), the divisor from the counts and
// indexes, stored at [SI] too: DIV's odd at its foot, IDIV's even and never
// 0 or -1, so that no division faults. The remainder of 0, from negative
// dividends too, is common. In real mode, flat and paged 32-bit code.
TEST(DynarecFlags, DivisionsLeaveTheirFlagsToEveryReader) {
    for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
        const bool code32 = Is32(mode);
        // An operation of the given width as this code encodes it.
        const auto at = [&](unsigned bits, Bytes op) {
            if (bits == 16 ? code32 : bits == 32 && !code32) op.insert(op.begin(), 0x66);
            return op;
        };
        const auto join = [](std::initializer_list<Bytes> parts) {
            Bytes all;
            for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
            return all;
        };
        const uint32_t data = code32 ? 0x44000 : 0x4000;
        // mov eax,[si+800h] ; mov ebx,[si+400h] ; <divisor's bits> ; mov [si],ebx
        const Bytes head = code32 ? Bytes{0x8B, 0x86, 0x00, 0x08, 0x00, 0x00, 0x8B, 0x9E, 0x00, 0x04, 0x00, 0x00}
                                  : Bytes{0x66, 0x8B, 0x84, 0x00, 0x08, 0x66, 0x8B, 0x9C, 0x00, 0x04};
        const Bytes store = at(32, {0x89, uint8_t(code32 ? 0x1E : 0x1C)});
        const Bytes unsigned_load = join({head, at(32, {0x83, 0xCB, 0x01}), store});  // or ebx,1
        const Bytes signed_load =
            join({head, at(32, {0x83, 0xCB, 0x02}), at(32, {0x83, 0xE3, 0xFE}), store});  // or ebx,2 ; and ebx,-2
        struct Group {
            const char* what;
            std::vector<ReadForm> forms;
            Bytes load;
            std::vector<Bytes> before;
        };
        const Group groups[] = {
            {"DIV of 32 bits",
             {{"div ebx", true, {0xF7}, -1, 0xF3, -1}, {"div dword [si]", true, {0xF7}, 6, 0, -1}},
             unsigned_load,
             {at(32, {0x31, 0xD2}),
              join({at(32, {0x89, 0xDA}), at(32, {0xD1, 0xEA})})}},  // xor edx,edx | mov edx,ebx ; shr edx,1
            {"DIV of 16 bits",
             {{"div bx", false, {0xF7}, -1, 0xF3, -1}, {"div word [si]", false, {0xF7}, 6, 0, -1}},
             unsigned_load,
             {at(16, {0x31, 0xD2}), join({at(16, {0x89, 0xDA}), at(16, {0xD1, 0xEA})})}},
            {"DIV of 8 bits",
             {{"div bl", true, {0xF6}, -1, 0xF3, -1}, {"div byte [si]", false, {0xF6}, 6, 0, -1}},
             unsigned_load,
             {{0x30, 0xE4}, {0x88, 0xDC, 0xD0, 0xEC}}},  // xor ah,ah | mov ah,bl ; shr ah,1
            {"IDIV of 32 bits",
             {{"idiv ebx", true, {0xF7}, -1, 0xFB, -1}, {"idiv dword [si]", true, {0xF7}, 7, 0, -1}},
             signed_load,
             {at(32, {0x99}), join({at(32, {0xF7, 0xD8}), at(32, {0x99})})}},  // cdq | neg eax ; cdq
            {"IDIV of 16 bits",
             {{"idiv bx", false, {0xF7}, -1, 0xFB, -1}, {"idiv word [si]", false, {0xF7}, 7, 0, -1}},
             signed_load,
             {at(16, {0x99}), join({at(16, {0xF7, 0xD8}), at(16, {0x99})})}},  // cwd | neg ax ; cwd
            {"IDIV of 8 bits",
             {{"idiv bl", true, {0xF6}, -1, 0xFB, -1}, {"idiv byte [si]", false, {0xF6}, 7, 0, -1}},
             signed_load,
             {at(16, {0x98}), join({{0xF6, 0xD8}, at(16, {0x98})})}},  // cbw | neg al ; cbw
        };
        for (const Group& g : groups) {
            SCOPED_TRACE(testing::Message() << g.what << ", mode " << int(mode));
            CheckFormReaders(mode, g.forms, g.load, g.before, {}, FormOperands(data));
        }
    }
}

// Each multiply and division, then a word read that crosses the end of
// the data segment every eighth pass: the #GP leaves the block owing the
// form's flags, which the handler takes from its frame into BP (and starts
// SI again). Operands from the counts and indexes and random dwords under
// DI, fitted so that no division faults. Real mode, every loop.
TEST(DynarecFlags, AReadFaultingRightAfterAMultiplyOrDivisionSeesItsFlags) {
    struct Form {
        const char* what;
        Bytes code;  // the operands fitted, then the form
    };
    const Form forms[] = {
        {"mul ebx", {0x66, 0xF7, 0xE3}},
        {"imul bx", {0xF7, 0xEB}},
        {"mul bl", {0xF6, 0xE3}},
        {"imul bl", {0xF6, 0xEB}},
        {"mul word [di+800h]", {0xF7, 0xA5, 0x00, 0x08}},
        {"imul dword [di+800h]", {0x66, 0xF7, 0xAD, 0x00, 0x08}},
        {"imul dx,bx", {0x0F, 0xAF, 0xD3}},
        {"imul edx,[di+800h]", {0x66, 0x0F, 0xAF, 0x95, 0x00, 0x08}},
        // or ebx,1 ; xor edx,edx ; div ebx
        {"div ebx", {0x66, 0x83, 0xCB, 0x01, 0x66, 0x31, 0xD2, 0x66, 0xF7, 0xF3}},
        // ... ; mov [di+0C00h],ebx ; div dword [di+0C00h]
        {"div dword [di+0C00h]",
         {0x66, 0x83, 0xCB, 0x01, 0x66, 0x31, 0xD2, 0x66, 0x89, 0x9D, 0x00, 0x0C, 0x66, 0xF7, 0xB5, 0x00, 0x0C}},
        {"div bx", {0x83, 0xCB, 0x01, 0x31, 0xD2, 0xF7, 0xF3}},
        {"div bl", {0x80, 0xCB, 0x01, 0x30, 0xE4, 0xF6, 0xF3}},
        {"div byte [di+0C00h]", {0x80, 0xCB, 0x01, 0x30, 0xE4, 0x88, 0x9D, 0x00, 0x0C, 0xF6, 0xB5, 0x00, 0x0C}},
        // or ebx,2 ; and ebx,-2 ; cdq ; idiv ebx
        {"idiv ebx", {0x66, 0x83, 0xCB, 0x02, 0x66, 0x83, 0xE3, 0xFE, 0x66, 0x99, 0x66, 0xF7, 0xFB}},
        {"idiv bx", {0x83, 0xCB, 0x02, 0x83, 0xE3, 0xFE, 0x99, 0xF7, 0xFB}},
        {"idiv word [di+0C00h]",
         {0x83, 0xCB, 0x02, 0x83, 0xE3, 0xFE, 0x99, 0x89, 0x9D, 0x00, 0x0C, 0xF7, 0xBD, 0x00, 0x0C}},
        // or bl,2 ; and bl,0FEh ; cbw ; idiv bl
        {"idiv bl", {0x80, 0xCB, 0x02, 0x80, 0xE3, 0xFE, 0x98, 0xF6, 0xFB}},
    };
    for (const Form& f : forms) {
        for (Timing timing : kTimings) {
            for (const uint32_t slice : {5u, 300u}) {
                SCOPED_TRACE(testing::Message() << f.what << ", loop " << int(timing) << ", slices up to " << slice);
                // mov eax,[di] ; mov ebx,[di+400h] ; <form> ; mov bp,[si+1Fh] ; add si,20h ; add di,4
                Bytes body = {0x66, 0x8B, 0x05, 0x66, 0x8B, 0x9D, 0x00, 0x04};
                body.insert(body.end(), f.code.begin(), f.code.end());
                body.insert(body.end(), {0x8B, 0x6C, 0x1F, 0x83, 0xC6, 0x20, 0x83, 0xC7, 0x04});
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                // mov bp,sp ; mov bp,[bp+4] ; mov si,0FF00h (then IRET)
                RealHandler(t, 13, {0x89, 0xE5, 0x8B, 0x6E, 0x04, 0xBE, 0x00, 0xFF});
                t.Each(FormOperands(0x4000));
                t.Each([](InterpMachine& m) {
                    m.cpu.regs[7] = 0x4000;
                    m.cpu.regs[6] = 0xFF00;
                });
                t.a.cpu.dynarec->compile_threshold = 2;
                t.Place(CountedLoopOf(body, 100, false));
                RunLoopToItsHalt(t, slice, false, 0);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u);
            }
        }
    }
}

// Ways out right after a multiply or division whose flags are owed: in
// real mode a division that faults (#DE: the handler takes the flags of
// its frame into BP and makes the division fit, which then runs again),
// after a multiply's or division's flags owed to its exit, and interrupts
// between the shortest slices; in paged 32-bit code a read from a page
// that is not present right after either (#PF, a shutdown without an
// IDT), and interrupts in flat code. Every loop.
TEST(DynarecFlags, FaultsAndInterruptsMeetTheFlagsOfMultipliesAndDivisions) {
    // xor edx,edx ; mov ebx,3 ; mov dword [si],3 ; xor ah,ah ; mov bp,sp ; mov bp,[bp+4] (then IRET)
    const Bytes divide_handler = {0x66, 0x31, 0xD2, 0x66, 0xBB, 0x03, 0x00, 0x00, 0x00, 0x66, 0xC7, 0x04,
                                  0x03, 0x00, 0x00, 0x00, 0x30, 0xE4, 0x89, 0xE5, 0x8B, 0x6E, 0x04};
    // mov eax,[si+800h] ; mov ebx,[si+400h] (0 now and then) ; mov [si],ebx ; then a writer and
    // a division that often faults, each followed by a reader or a writer over it.
    const Bytes real_body = {0x66, 0x8B, 0x84, 0x00, 0x08, 0x66, 0x8B, 0x9C,
                             0x00, 0x04, 0x66, 0x89, 0x1C, 0x66, 0xF7, 0xEB,  // imul ebx
                             0x66, 0xF7, 0xF3,                                // div ebx (EDX the product's high half)
                             0x72, 0x01, 0x45,                                // jc +1 ; inc bp
                             0x66, 0xF7, 0xE3,                                // mul ebx
                             0x66, 0x8B, 0x94, 0x00, 0x08,                    // mov edx,[si+800h]
                             0xF7, 0x34,                                      // div word [si]
                             0x0F, 0x98, 0xC6,                                // sets dh
                             0x66, 0x31, 0xD2,                                // xor edx,edx
                             0xF7, 0xF3,                                      // div bx
                             0xF6, 0xFB,                                      // idiv bl
                             0x9C, 0x5A, 0x01, 0xD5,                          // pushf ; pop dx ; add bp,dx
                             0x66, 0x99,                                      // cdq
                             0x66, 0xF7, 0x3C,                                // idiv dword [si]
                             0x66, 0x0F, 0xAF, 0xD3,                          // imul edx,ebx
                             0x01, 0xD5,                                      // add bp,dx
                             0x83, 0xC6, 0x04};                               // add si,4
    for (Timing timing : kTimings) {
        for (const bool interrupts : {false, true}) {
            for (const uint32_t slice : {5u, 300u}) {
                if (interrupts && slice != 5) continue;
                SCOPED_TRACE(testing::Message() << "real mode, #DE, loop " << int(timing) << ", slices up to " << slice
                                                << (interrupts ? ", interrupts" : ""));
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                RealHandler(t, 0, divide_handler);
                RealHandler(t, 0x1E, {0x47});  // inc di
                t.Each(FormOperands(0x4000));
                t.a.cpu.dynarec->compile_threshold = 2;
                t.Place(CountedLoopOf(real_body, 60, false));
                if (interrupts) t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
                const uint32_t di = t.b.cpu.regs[7];
                RunLoopToItsHalt(t, slice, interrupts, 0x1E);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u);
                if (interrupts) {
                    EXPECT_NE(t.a.cpu.regs[7], di) << "no interrupt was taken";
                }
            }
        }
    }
    // mul ebx ; mov edi,[esi+N] ; add eax,edi ; xor edx,edx ; div ebx ; mov edi,[esi+M] ;
    // xor ebx,edi ; and ebx,7FFFFFFFh ; or ebx,1 ; cdq ; idiv ebx ; mov [esi+8],edx ;
    // imul eax,edi ; add esi,40h: the read after the multiply (N) or after the division (M)
    // the first to reach the page that is not present.
    const auto body32 = [](uint8_t after_multiply, uint8_t after_divide) {
        return Bytes{0xF7,         0xE3, 0x8B, 0x7E, after_multiply, 0x01, 0xF8, 0x31, 0xD2, 0xF7, 0xF3, 0x8B, 0x7E,
                     after_divide, 0x31, 0xFB, 0x81, 0xE3,           0xFF, 0xFF, 0xFF, 0x7F, 0x83, 0xCB, 0x01, 0x99,
                     0xF7,         0xFB, 0x89, 0x56, 0x08,           0x0F, 0xAF, 0xC7, 0x83, 0xC6, 0x40};
    };
    const auto start32 = [](uint32_t data) {
        return [data](InterpMachine& m) {
            FillPattern(m.Ram() + data, 0x4000, 29);
            m.cpu.regs[6] = data;
            m.cpu.regs[0] = 0x9ABCDEF1;
            m.cpu.regs[3] = 0x8642A5C3;
        };
    };
    for (Timing timing : kTimings) {
        for (const auto& [what, body] : {std::pair{"the read after MUL faults first", body32(0x40, 0x10)},
                                         std::pair{"the read after DIV faults first", body32(0x10, 0x40)}}) {
            SCOPED_TRACE(testing::Message() << "paged 32-bit, #PF: " << what << ", loop " << int(timing));
            Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each(start32(0x4D000));
            t.Each([](InterpMachine& m) {
                const uint32_t pte = 0x51000;  // not present
                std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
                m.cpu.FlushTlb();
                m.cpu.regs[6] = 0x50000;
            });
            t.a.cpu.dynarec->compile_threshold = 2;
            t.Place(CountedLoopOf(body, 100, false, true));
            t.RunAndCompare(6000, 5);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(t.a.cpu.cr2, 0x51000u) << "the read faulted";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u);
        }
        {
            SCOPED_TRACE(testing::Message() << "flat 32-bit, interrupts, loop " << int(timing));
            Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            CountingInterruptHandler(t, true, 0x1E);
            t.Each(start32(0x30000));
            t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
            t.a.cpu.dynarec->compile_threshold = 2;
            t.Place(CountedLoopOf(body32(0x10, 0x20), 200, false, true));
            const uint32_t bp = t.b.cpu.regs[5];
            RunTakingInterrupts(t, 6, 0x1E);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
            EXPECT_NE(t.a.cpu.regs[5], bp) << "no interrupt was taken";
        }
    }
}

// Single MOVS, STOS and LODS of each width and XLAT between a writer of
// every status flag (or of all but CF) and each reader of kFormReaders,
// and between INC and a writer over it: they read only DF and write no
// status flag, so the reader and the exits around them (a slice's end, a
// refused element, a fault) see the writer's flags. With DF clear and set; in real
// mode SI and DI start where a word or dword element reaches offset FFFFh
// (#GP before the element, whose handler sees the flags in its frame and
// starts both again), in flat 32-bit code they walk on. Every loop, slices
// of one to six cycles and long ones, and in real mode with interrupts
// between slices.
TEST(DynarecFlags, SingleStringFormsPassOnTheFlagsOwedBeforeThem) {
    struct StringForm {
        const char* what;
        Bytes op16, op32;  // as 16-bit and 32-bit code encode it
    };
    const StringForm forms[] = {
        {"movsb", {0xA4}, {0xA4}},
        {"movsw", {0xA5}, {0x66, 0xA5}},
        {"movsd", {0x66, 0xA5}, {0xA5}},
        {"stosb", {0xAA}, {0xAA}},
        {"stosw", {0xAB}, {0x66, 0xAB}},
        {"lodsb", {0xAC}, {0xAC}},
        {"lodsd", {0x66, 0xAD}, {0xAD}},
        {"es movsw", {0x26, 0xA5}, {0x26, 0x66, 0xA5}},
        {"cs lodsw", {0x2E, 0xAD}, {0x2E, 0x66, 0xAD}},
        {"xlat", {0xD7}, {0xD7}},
    };
    // cmp bl,dl ; sub bx,dx ; add bx,dx ; inc bx (CF of the one before)
    const Bytes writers[] = {{0x38, 0xD3}, {0x29, 0xD3}, {0x01, 0xD3}, {0x43}};
    struct Setting {
        const char* what;
        Mode mode;
        bool down;
        bool interrupts;
    };
    const Setting settings[] = {{"real mode, DF clear", Mode::kReal, false, false},
                                {"real mode, DF set", Mode::kReal, true, false},
                                {"real mode, interrupts", Mode::kReal, false, true},
                                {"flat 32-bit", Mode::kFlat32, false, false},
                                {"flat 32-bit, DF set", Mode::kFlat32, true, false}};
    constexpr uint8_t kVector = 0x30;
    const size_t half = kFormReaders.size() / 2;
    for (const StringForm& form : forms) {
        for (const Setting& s : settings) {
            for (size_t first = 0; first < kFormReaders.size(); first += half) {
                const bool code32 = Is32(s.mode);
                // mov cx,20 ; loop: (<writer> <form> <reader> inc bp <form> add bp,dx)... ; dec cx ;
                // jnz loop ; hlt
                Bytes body;
                for (size_t r = first; r < first + half; ++r) {
                    const Bytes& w = writers[r % std::size(writers)];
                    // (A word in 32-bit code too: XLAT's table lies at EBX.)
                    if (code32 && w.size() == 2 && w[0] != 0x38) body.push_back(0x66);
                    body.insert(body.end(), w.begin(), w.end());
                    const Bytes& op = code32 ? form.op32 : form.op16;
                    body.insert(body.end(), op.begin(), op.end());
                    body.insert(body.end(), kFormReaders[r].begin(), kFormReaders[r].end());
                    // inc bp ; <form> ; add bp,dx: INC's flags (and the carry
                    // before it) only the exits around the form can see.
                    body.push_back(0x45);
                    body.insert(body.end(), op.begin(), op.end());
                    body.insert(body.end(), {0x01, 0xD5});
                }
                Bytes code = CountedLoopOf(body, 20, false, code32);
                if (s.interrupts) code.insert(code.begin(), 0xFB);  // sti
                // The first element at offset FFFFh (or FFFDh) at both ends:
                // odd starts stepping by words or dwords toward it.
                const uint16_t start = s.down ? 0x00FF : 0xFF01;
                for (Timing timing : kTimings) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message() << form.what << ", " << s.what << ", readers from " << first
                                                        << ", loop " << int(timing) << ", slices up to " << slice);
                        Twin t(s.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        // (Blocks made once the loop has run: the whole body.)
                        t.a.cpu.dynarec->compile_threshold = 3;
                        if (s.interrupts) CountingInterruptHandler(t, code32, kVector);
                        if (!code32) RealHandler(t, 13, {0xBE, uint8_t(start), uint8_t(start >> 8), 0x89, 0xF7});
                        t.Each([&](InterpMachine& m) {
                            Cpu& c = m.cpu;
                            if (!code32) {
                                c.LoadRealModeSegment(SEG_DS, 0x3000);
                                c.LoadRealModeSegment(SEG_ES, 0x4000);
                            }
                            c.regs[6] = c.regs[7] = code32 ? (s.down ? 0x4F000 : 0x44000) : start;
                            if (code32) c.regs[7] += 0x4000;
                            c.regs[3] = code32 ? 0x40100 : 0x8123;
                            c.regs[2] = 0x7FF0;
                            c.eflags = (c.eflags & ~EFLAGS_DF) | (s.down ? EFLAGS_DF : 0);
                        });
                        t.Place(code);
                        RunLoopToItsHalt(t, slice, s.interrupts, kVector);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u);
                    }
                }
            }
        }
    }
}

namespace {

// What a writer's flags meet after it in the two tests below.
enum class Next { kOverwrites, kKeepsCarry, kReads, kFaults, kRewritten };
constexpr uint8_t kSuccessorVector = 0x1E;  // within the table InstallFaultHandler sets up

// Runs one case of those tests on every loop, without and with interrupts,
// in slices of up to 6 and 300 cycles: `set` readies each machine (after a
// faulting successor's page, 51000h, is made not present; before IF is set),
// `run` places the code, runs it and checks the end. A rewrite between rounds
// needs the rounds, so it runs without interrupts; interrupts raised after
// slices of a few cycles would leave the loop no time between them.
template <class Set, class Run>
void RunSuccessorCases(Next next, const std::string& what, Set set, Run run) {
    for (Timing timing : kTimings) {
        for (const bool interrupts : {false, true}) {
            if (interrupts && next == Next::kRewritten) continue;
            for (const uint32_t slice : {6u, 300u}) {
                if (interrupts && slice == 6) continue;
                SCOPED_TRACE(testing::Message() << what << ", loop " << int(timing) << ", slices up to " << slice
                                                << (interrupts ? ", interrupts" : ""));
                const Mode mode = next == Next::kFaults ? Mode::kPaged32 : Mode::kFlat32;
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                CountingInterruptHandler(t, true, kSuccessorVector);
                t.Each([&](InterpMachine& m) {
                    if (mode == Mode::kPaged32) {
                        const uint32_t pte = 0x51000;  // not present
                        std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
                        m.cpu.FlushTlb();
                    }
                    set(m);
                    if (interrupts) m.cpu.eflags |= EFLAGS_IF;
                });
                run(t, slice, interrupts);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace

// A conditional jump right after a writer whose other flags it leaves owed
// (JS reads SF alone) leaves its block for one that overwrites them all,
// overwrites all but CF (INC, then ADC reads the writer's carry), reads
// them all (PUSHFD), faults before writing any (a read of a page not
// present: #PF pushes them in its frame) or is rewritten after the exit
// was compiled (its SUB becomes an ADC): the taken exit redoes the
// writer's operation on its saved operands, for every operation, width
// and form of its second operand (a register, an immediate, a 16-bit
// immediate with its top bit set), and EFLAGS must be the interpreter's
// at every slice end, interrupt and fault, on every loop.
TEST(DynarecFlags, ExitsToEverySuccessorRedoTheOwedOperationExactly) {
    struct Writer {
        const char* what;
        Bytes bytes;
    };
    static const Writer kWriters[] = {
        {"cmp al,bl", {0x38, 0xD8}},
        {"add ax,bx", {0x66, 0x01, 0xD8}},
        {"sub eax,ebx", {0x29, 0xD8}},
        {"and ax,bx", {0x66, 0x21, 0xD8}},
        {"or al,81h", {0x0C, 0x81}},
        {"xor ax,8001h", {0x66, 0x35, 0x01, 0x80}},
        {"cmp ax,-10h", {0x66, 0x83, 0xF8, 0xF0}},
        {"sub eax,80000001h", {0x2D, 0x01, 0x00, 0x00, 0x80}},
        {"cmp eax,7FFFFFFFh", {0x3D, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"inc al", {0xFE, 0xC0}},
        {"inc ax", {0x66, 0x40}},
        {"dec eax", {0x48}},
    };
    struct Successor {
        const char* what;
        Next next;
        Bytes bytes;
    };
    static const Successor kSuccessors[] = {
        {"overwrites every flag", Next::kOverwrites, {0x29, 0xC2}},             // sub edx,eax
        {"keeps CF", Next::kKeepsCarry, {0x42, 0x11, 0xD6}},                    // inc edx ; adc esi,edx
        {"reads every flag", Next::kReads, {0x9C, 0x5A, 0x01, 0xD6}},           // pushfd ; pop edx ; add esi,edx
        {"faults first", Next::kFaults, {0x8B, 0x15, 0x00, 0x10, 0x05, 0x00}},  // mov edx,[51000h]
        {"rewritten", Next::kRewritten, {0x29, 0xC2}},                          // sub edx,eax, later adc edx,eax
    };
    for (const Writer& w : kWriters) {
        for (const Successor& s : kSuccessors) {
            // top: lea eax,[eax+eax*2+3B9ACA07h] ; lea ebx,[ebx+ebx*4+7FFFFFE1h] ; <writer> ; js out
            //      sub ecx,1 ; jnz top ; hlt
            // out: <successor> ; sub ecx,1 ; jnz top ; hlt
            Bytes code = {0x8D, 0x84, 0x40, 0x07, 0xCA, 0x9A, 0x3B, 0x8D, 0x9C, 0x9B, 0xE1, 0xFF, 0xFF, 0x7F};
            code.insert(code.end(), w.bytes.begin(), w.bytes.end());
            code.insert(code.end(), {0x78, 6, 0x83, 0xE9, 0x01, 0x75});
            code.push_back(uint8_t(-int(code.size() + 1)));
            code.push_back(0xF4);
            const uint32_t out = uint32_t(code.size());
            code.insert(code.end(), s.bytes.begin(), s.bytes.end());
            code.insert(code.end(), {0x83, 0xE9, 0x01, 0x75});
            code.push_back(uint8_t(-int(code.size() + 1)));
            code.push_back(0xF4);
            RunSuccessorCases(
                s.next, std::string(w.what) + ", the successor " + s.what,
                [&](InterpMachine& m) { m.cpu.regs[1] = 40; },
                [&](Twin& t, uint32_t slice, bool interrupts) {
                    t.Place(code);
                    const uint32_t successor = t.CodeAddress() + out;
                    const bool passes = slice == 6 && !interrupts;
                    RunChangingBetweenRounds(t, slice, interrupts, kSuccessorVector, [&](int round) {
                        if (s.next == Next::kRewritten && round == (passes ? 12 : 3))
                            t.Each([&](InterpMachine& m) { m.Ram()[successor] = 0x11; });  // adc edx,eax
                    });
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    if (s.next == Next::kFaults) {
                        EXPECT_EQ(t.a.cpu.cr2, 0x51000u) << "the successor's read faulted";
                    } else {
                        EXPECT_EQ(t.b.cpu.regs[1], 0u) << "every pass ran";
                        if (interrupts) {
                            EXPECT_GT(t.b.cpu.regs[5], 0x40400u) << "an interrupt was taken";
                        }
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u);
                    }
                });
            if (HasFatalFailure()) return;
        }
    }
}

// A bytecode interpreter whose handler jumps back to its dispatch, which the
// Pentium and 486 loops' blocks follow there (flat 32-bit, at 20100h, ECX
// passes of 16 bytecodes at 30080h, the handlers' table at 30040h):
//   start: mov esi,30080h
//   next:  movzx eax,byte [esi] ; <head> ; inc esi ; jmp [eax*4+30040h]
//   h0:    <writer> ; jmp next
//   h1:    mov esi,30080h ; dec ecx ; jnz next ; hlt
// The JMP back changes no flag: the writer's stay owed across it to the
// dispatch, whose head overwrites them, keeps CF, reads them, faults first
// (paged: its read at ESI+20F70h, whose last bytecode's runs into 51000h,
// not present, with the writer's flags in the #PF frame) or is rewritten
// from an overwriting head to a reader between rounds. Every loop, slices
// of up to 6 and 300 cycles, interrupts.
TEST(DynarecFlags, WritersBeforeAJumpBackToTheirDispatchLeaveItsExitsTheirFlags) {
    struct Writer {
        const char* what;
        Bytes bytes;
    };
    static const Writer kWriters[] = {
        {"inc edx", {0x42}},
        {"add edx,esi", {0x01, 0xF2}},
        {"sub dx,si", {0x66, 0x29, 0xF2}},
        {"xor dl,0C3h", {0x80, 0xF2, 0xC3}},
        {"dec dx", {0x66, 0x4A}},
        {"shl edx,1", {0xD1, 0xE2}},
        {"imul edx,edx,3", {0x6B, 0xD2, 0x03}},
        {"rol edx,cl", {0xD3, 0xC2}},
        // (Of a register with itself: the flags of 0 with 0, constants.)
        {"xor edx,edx", {0x31, 0xD2}},
        {"sub dx,dx", {0x66, 0x29, 0xD2}},
        {"cmp dl,dl", {0x38, 0xD2}},
    };
    struct Head {
        const char* what;
        Next next;
        Bytes bytes;
    };
    static const Head kHeads[] = {
        {"overwrites every flag", Next::kOverwrites, {0x3C, 0x03}},               // cmp al,3
        {"keeps CF", Next::kKeepsCarry, {}},                                      // (inc esi)
        {"reads CF and ZF", Next::kReads, {0x83, 0xD5, 0x00, 0x74, 0x01, 0x45}},  // adc ebp,0 ; jz +1 ; inc ebp
        {"reads every flag", Next::kReads, {0x9C, 0x5B, 0x01, 0xDD}},             // pushfd ; pop ebx ; add ebp,ebx
        {"faults first", Next::kFaults, {0x8B, 0x9E, 0x70, 0x0F, 0x02, 0x00}},    // mov ebx,[esi+20F70h]
        {"rewritten", Next::kRewritten, {0x83, 0xC5, 0x03}},                      // add ebp,3, later adc ebp,3
    };
    constexpr uint32_t kAt = 0x20100, kTable = 0x30040, kCodes = 0x30080;
    for (const Writer& w : kWriters) {
        for (const Head& s : kHeads) {
            const uint32_t next = 5, h0 = next + 11 + uint32_t(s.bytes.size()), h1 = h0 + uint32_t(w.bytes.size()) + 2;
            Bytes code = {0xBE, 0x80, 0x00, 0x03, 0x00, 0x0F, 0xB6, 0x06};
            code.insert(code.end(), s.bytes.begin(), s.bytes.end());
            code.insert(code.end(), {0x46, 0xFF, 0x24, 0x85, 0x40, 0x00, 0x03, 0x00});
            code.insert(code.end(), w.bytes.begin(), w.bytes.end());
            code.insert(code.end(), {0xEB, uint8_t(int(next) - int(h1))});
            code.insert(code.end(), {0xBE, 0x80, 0x00, 0x03, 0x00, 0x49, 0x75, uint8_t(int(next) - int(h1 + 8)), 0xF4});
            RunSuccessorCases(
                s.next, std::string(w.what) + ", the dispatch's head " + s.what,
                [&](InterpMachine& m) {
                    m.Poke32(kTable, kAt + h0);
                    m.Poke32(kTable + 4, kAt + h1);
                    std::memset(m.Ram() + kCodes, 0, 15);
                    m.Ram()[kCodes + 15] = 1;
                    m.cpu.regs[1] = 30;
                    m.cpu.regs[2] = 0x7FFFFFF0;
                    m.cpu.regs[5] = 0;
                    m.cpu.eip = kAt;
                },
                [&](Twin& t, uint32_t slice, bool interrupts) {
                    t.Place(code, kAt);
                    t.a.cpu.dynarec->compile_threshold = 3;
                    RunChangingBetweenRounds(t, slice, interrupts, kSuccessorVector, [&](int round) {
                        if (s.next == Next::kRewritten && round == (slice == 6 ? 12 : 3))
                            t.Each([&](InterpMachine& m) { m.Ram()[kAt + 9] = 0xD5; });  // adc ebp,3
                    });
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    if (s.next == Next::kFaults) {
                        EXPECT_EQ(t.a.cpu.cr2, 0x51000u) << "the dispatch's read faulted";
                    } else {
                        EXPECT_EQ(t.b.cpu.regs[1], 0u) << "every pass ran";
                        if (interrupts && s.next != Next::kReads) {
                            EXPECT_GT(t.b.cpu.regs[5], 0u) << "an interrupt was taken";
                        }
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u);
                    }
                });
            if (HasFatalFailure()) return;
        }
    }
}
