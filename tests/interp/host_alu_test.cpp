// The cache handlers' two-operand operations with the host's flags against
// the interpreter's own rules: every operation at every width, both carry
// inputs, the values at the edges of each width (where carry, overflow,
// sign, zero and the nibble carry turn over) and seeded random pairs; the
// result and all six status flags must agree.

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "cpu/interp/host_alu.h"

using namespace interp;

namespace {

std::vector<uint32_t> Operands() {
    std::vector<uint32_t> v = {0,          1,          2,          0x0F,      0x10,       0x7E,        0x7F,
                               0x80,       0x81,       0xFE,       0xFF,      0x100,      0x7FFF,      0x8000,
                               0x8001,     0xFFFE,     0xFFFF,     0x10000,   0x7FFFFFFF, 0x80000000u, 0x80000001,
                               0xFFFFFFFE, 0xFFFFFFFF, 0x12345678, 0x9E3779B9};
    std::mt19937 random(43);
    for (int i = 0; i < 40; ++i) v.push_back(random());
    return v;
}

template <unsigned Op, unsigned Bytes>
void CompareOne(const std::vector<uint32_t>& values, int* mismatches) {
    for (uint32_t cf = 0; cf <= 1; ++cf) {
        for (uint32_t a : values) {
            for (uint32_t b : values) {
                const AluOut host = HostAluOp<Op, Bytes>(a, b, cf);
                const AluOut rules = AluOp(Op, a, b, cf, Bytes * 8);
                if (host.result != rules.result || host.flags != rules.flags) {
                    if (++*mismatches <= 10)
                        ADD_FAILURE() << "operation " << Op << " on " << Bytes << " bytes, " << std::hex << a << ", "
                                      << b << " carry " << cf << ": " << host.result << "/" << host.flags
                                      << " where the rules give " << rules.result << "/" << rules.flags;
                }
            }
        }
    }
}

template <unsigned... Ops>
void CompareAll(std::integer_sequence<unsigned, Ops...>, const std::vector<uint32_t>& values, int* mismatches) {
    (CompareOne<Ops, 1>(values, mismatches), ...);
    (CompareOne<Ops, 2>(values, mismatches), ...);
    (CompareOne<Ops, 4>(values, mismatches), ...);
}

TEST(HostAlu, EveryOperationWidthAndCarryMatchesTheRules) {
    int mismatches = 0;
    CompareAll(std::make_integer_sequence<unsigned, 8>(), Operands(), &mismatches);
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
