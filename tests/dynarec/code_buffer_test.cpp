// The code buffer's first part is resident as soon as it is mapped, so the
// first blocks compiled into it do not wait for the host's fresh pages.

#include "cpu/dynarec/code_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <vector>

namespace {

size_t ResidentPages(const uint8_t* at, size_t bytes) {
    std::vector<unsigned char> in(bytes / 4096);
    if (mincore(const_cast<uint8_t*>(at), bytes, in.data()) != 0) return 0;
    size_t n = 0;
    for (unsigned char v : in) n += v & 1;
    return n;
}

TEST(CodeBuffer, ItsFirstPartIsResidentOnceMappedAndTheRestIsNot) {
    // Whether the host takes the request at all, asked on memory of our own.
    void* probe = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool supported = CodeBuffer::MakeResident(probe, 8192);
    munmap(probe, 8192);

    // A host that refuses it (a kernel older than the request) still gets a
    // working buffer, only without the pages made resident ahead.
    CodeBuffer code;
    ASSERT_TRUE(code.Allocate());
    const size_t resident = code.size < CodeBuffer::kResident ? code.size : CodeBuffer::kResident;
    if (supported) {
        EXPECT_EQ(ResidentPages(code.base, resident), resident / 4096);
    }
    // Past it the mapping stays untouched until code goes there.
    if (code.size > resident + (1u << 20)) {
        EXPECT_EQ(ResidentPages(code.base + code.size - (1u << 20), 1u << 20), 0u);
    }
}

TEST(CodeBuffer, MakingPartOfATableResidentKeepsItsContents) {
    // Tables come from calloc: a request over a range that starts inside a
    // page takes only the whole pages and leaves every byte as it was.
    const size_t bytes = 64 * 4096;
    auto* table = static_cast<uint8_t*>(std::calloc(bytes, 1));
    ASSERT_NE(table, nullptr);
    table[5] = 7;
    table[bytes - 1] = 9;
    CodeBuffer::MakeResident(table + 3, bytes - 3);
    EXPECT_EQ(table[5], 7);
    EXPECT_EQ(table[bytes - 1], 9);
    EXPECT_EQ(table[4096], 0);
    std::free(table);
}

}  // namespace
