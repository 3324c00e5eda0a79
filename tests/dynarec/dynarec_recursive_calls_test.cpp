// A recursive quicksort (Hoare partition around the middle element, the
// left part by a CALL, the right by a JMP back to the routine's head): the
// blocks of the recursion (push, push, mov, call; pop, pop, jmp; ret) touch
// the stack alone and lead into the head's block, which reads the array
// through DS. Its CALL leaves at its target only, so the link leads past
// the target's tests of its address (and, in the Pentium loop with paging
// off, of cycles carried over), and a flat block of 32-bit code tests DS,
// ES and SS at its entry whatever its own accesses need, so that such links
// lead past the head's tests of them. Each case runs compiled and
// interpreted (dynarec_twin.h) on every timed loop, in real mode, flat and
// paged 32-bit code, in slices of 1-6 and of up to 300 cycles, compared
// after every slice (the target's component count among the rest): the
// recursion's blocks on the partition's page, on the page after it, or the
// routine on the page after its caller; returns sent two bytes further on
// about every second return (the RET's kept target count then changes from
// one return to the next); DS moved to another base and back between
// slices under the running blocks (a block that tested it for its links
// only is refused, once, and made anew without that test) or loaded by the
// program before each sort, its base 0 and 1000h in turn; and a RET to the
// instruction right after it on every pass.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kCount = 48;
constexpr uint8_t kPasses = 6;

// Where the page's end falls.
enum class Place { kOnePage, kSplitOnNextPage, kRoutineOnNextPage };

struct Case {
    const char* what;
    Place place;
    // .done returns two bytes past the return address when DL bit 2 is set
    // (each return address is followed by a two-byte JMP to the next byte).
    bool moved_returns;
    // DS's base moved to 1000h and back between slices (32-bit code only).
    bool rebased;
    // The program loads DS with a selector of base 0 or 1000h at the start
    // of each pass (32-bit code only).
    bool loads_ds;
};

const Case kCases[] = {
    {"one page", Place::kOnePage, false, false, false},
    {"the recursion's blocks on the page after the partition", Place::kSplitOnNextPage, false, false, false},
    {"the routine on the page after its caller", Place::kRoutineOnNextPage, false, false, false},
    {"returns moved on, the recursion on the next page", Place::kSplitOnNextPage, true, false, false},
    {"returns moved on, one page", Place::kOnePage, true, false, false},
    {"DS rebased between slices, the recursion on the next page", Place::kSplitOnNextPage, false, true, false},
    {"DS rebased between slices, returns moved on", Place::kRoutineOnNextPage, true, true, false},
    {"DS loaded on every pass, the recursion on the next page", Place::kSplitOnNextPage, false, false, true},
    {"DS loaded on every pass, the routine on the next page", Place::kRoutineOnNextPage, false, false, true},
};

// A little assembler for the program: 32-bit operand and address forms,
// prefixed with 66h and 67h in 16-bit code; short and near jumps to labels.
struct Asm {
    bool wide;
    Bytes b;
    std::map<int, uint32_t> labels;
    struct Fix {
        uint32_t at;
        int label;
        unsigned size;
    };
    std::vector<Fix> fixes;
    // An instruction with a 32-bit operand (o32) and/or 32-bit address (a32).
    void Op(const Bytes& bytes, bool o32 = true, bool a32 = false) {
        if (!wide && a32) b.push_back(0x67);
        if (!wide && o32) b.push_back(0x66);
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    void Imm32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // An immediate or displacement of the code's own size.
    void ImmCode(uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        if (wide) {
            b.push_back(uint8_t(v >> 16));
            b.push_back(uint8_t(v >> 24));
        }
    }
    void Label(int l) { labels[l] = uint32_t(b.size()); }
    void Short(uint8_t op, int l) {
        b.push_back(op);
        fixes.push_back({uint32_t(b.size()), l, 1});
        b.push_back(0);
    }
    void Near(uint8_t op, int l) {
        b.push_back(op);
        fixes.push_back({uint32_t(b.size()), l, wide ? 4u : 2u});
        ImmCode(0);
    }
    void Fix() {
        for (const auto& f : fixes) {
            const int32_t d = int32_t(labels.at(f.label)) - int32_t(f.at + f.size);
            if (f.size == 1) {
                EXPECT_TRUE(d >= -128 && d <= 127) << "label " << f.label;
                b[f.at] = uint8_t(d);
            } else {
                std::memcpy(&b[f.at], &d, f.size);
            }
        }
    }
};

enum : int { kOuter, kFill, kAfter, kSort, kScan, kDown, kCheck, kSplit, kDone, kReturn, kBack1, kBack2 };

// The program at EIP `eip` (its first byte), the array at DS:data, `pad`
// bytes of INT3 before the routine; passes pushed as a dword counter.
//   push passes
//   outer: mov edi,data ; mov esi,count
//   fill:  edx = xorshift(edx) ; mov [edi],edx ; add edi,4 ; dec esi ; jnz fill
//          mov eax,data ; mov ebx,data+(count-1)*4 ; call sort ; jmp $+2
//          push after ; ret           (a RET to the instruction after it)
//   after: dec dword [esp] ; jnz outer ; hlt
//   sort:  (the corpus's quicksort; .split: push esi ; push ebx ; mov ebx,edi ;
//          call sort ; jmp $+2 ; pop ebx ; pop eax ; jmp sort)
//   .done: [test dl,4 ; jz .r ; add [esp],2 ; .r:] ret
Bytes Program(bool wide, uint32_t eip, uint32_t data, uint32_t pad, bool moved_returns, bool loads_ds, uint32_t* split,
              uint32_t* sort, uint32_t* halt) {
    Asm a{wide, {}, {}, {}};
    a.Op({0x6A, kPasses});  // push dword passes
    a.Label(kOuter);
    a.Op({0xBF});
    a.Imm32(data);
    a.Op({0xBE});
    a.Imm32(kCount);
    a.Label(kFill);
    a.Op({0x89, 0xD0});        // mov eax,edx
    a.Op({0xC1, 0xE0, 0x0D});  // shl eax,13
    a.Op({0x31, 0xC2});        // xor edx,eax
    a.Op({0x89, 0xD0});
    a.Op({0xC1, 0xE8, 0x11});  // shr eax,17
    a.Op({0x31, 0xC2});
    a.Op({0x89, 0xD0});
    a.Op({0xC1, 0xE0, 0x05});  // shl eax,5
    a.Op({0x31, 0xC2});
    a.Op({0x89, 0x17}, true, true);  // mov [edi],edx
    a.Op({0x83, 0xC7, 0x04});        // add edi,4
    a.Op({0x4E});                    // dec esi
    a.Short(0x75, kFill);            // jnz fill
    if (loads_ds) {
        // mov eax,[esp] ; and eax,1 ; shl eax,3 ; add eax,10h ; mov ds,ax ;
        // xor ecx,ecx (in its shadow) ; jmp $+2
        a.Op({0x8B, 0x04, 0x24}, true, true);
        a.Op({0x83, 0xE0, 0x01});
        a.Op({0xC1, 0xE0, 0x03});
        a.Op({0x83, 0xC0, 0x10});
        a.b.insert(a.b.end(), {0x8E, 0xD8});
        a.Op({0x31, 0xC9});
        a.b.insert(a.b.end(), {0xEB, 0x00});
    }
    a.Op({0xB8});
    a.Imm32(data);
    a.Op({0xBB});
    a.Imm32(data + (kCount - 1) * 4);
    a.Near(0xE8, kSort);
    a.b.insert(a.b.end(), {0xEB, 0x00});  // jmp $+2
    a.b.push_back(0x68);                  // push after (the code's size)
    const uint32_t after_imm = uint32_t(a.b.size());
    a.ImmCode(0);
    a.b.push_back(0xC3);
    a.Label(kAfter);
    const uint32_t after = eip + a.labels[kAfter];
    std::memcpy(&a.b[after_imm], &after, wide ? 4 : 2);
    a.Op({0xFF, 0x0C, 0x24}, true, true);  // dec dword [esp]
    a.b.push_back(0x0F);                   // jnz outer
    a.Near(0x85, kOuter);
    *halt = uint32_t(a.b.size());
    a.b.push_back(0xF4);
    a.b.insert(a.b.end(), pad, 0xCC);
    a.Label(kSort);
    *sort = uint32_t(a.b.size());
    a.Op({0x39, 0xD8});  // cmp eax,ebx
    a.Short(0x73, kDone);
    a.Op({0x89, 0xD9});                    // mov ecx,ebx
    a.Op({0x29, 0xC1});                    // sub ecx,eax
    a.Op({0xC1, 0xE9, 0x03});              // shr ecx,3
    a.Op({0x8B, 0x14, 0x88}, true, true);  // mov edx,[eax+ecx*4]
    a.Op({0x89, 0xC6});                    // mov esi,eax
    a.Op({0x89, 0xDF});                    // mov edi,ebx
    a.Label(kScan);
    a.Op({0x39, 0x16}, true, true);  // cmp [esi],edx
    a.Short(0x73, kDown);
    a.Op({0x83, 0xC6, 0x04});
    a.Short(0xEB, kScan);
    a.Label(kDown);
    a.Op({0x39, 0x17}, true, true);  // cmp [edi],edx
    a.Short(0x76, kCheck);
    a.Op({0x83, 0xEF, 0x04});
    a.Short(0xEB, kDown);
    a.Label(kCheck);
    a.Op({0x39, 0xFE});  // cmp esi,edi
    a.Short(0x77, kSplit);
    a.Op({0x8B, 0x0E}, true, true);  // mov ecx,[esi]
    a.Op({0x8B, 0x2F}, true, true);  // mov ebp,[edi]
    a.Op({0x89, 0x2E}, true, true);  // mov [esi],ebp
    a.Op({0x89, 0x0F}, true, true);  // mov [edi],ecx
    a.Op({0x83, 0xC6, 0x04});
    a.Op({0x83, 0xEF, 0x04});
    a.Op({0x39, 0xFE});
    a.Short(0x76, kScan);
    a.Label(kSplit);
    *split = uint32_t(a.b.size());
    a.Op({0x56});        // push esi
    a.Op({0x53});        // push ebx
    a.Op({0x89, 0xFB});  // mov ebx,edi
    a.Near(0xE8, kSort);
    a.b.insert(a.b.end(), {0xEB, 0x00});  // jmp $+2
    a.Op({0x5B});                         // pop ebx
    a.Op({0x58});                         // pop eax
    a.Near(0xE9, kSort);
    a.Label(kDone);
    if (moved_returns) {
        a.b.insert(a.b.end(), {0xF6, 0xC2, 0x04});  // test dl,4
        a.Short(0x74, kReturn);
        a.Op({0x83, 0x04, 0x24, 0x02}, false, true);  // add [esp],2 (the return address)
    }
    a.Label(kReturn);
    a.b.push_back(0xC3);
    a.Fix();
    return a.b;
}

TEST(DynarecRecursiveCalls, ARecursiveSortsCallsAndReturnsMatchTheInterpreter) {
    const Timing timings[] = {Timing::kBus386, Timing::kFull486, Timing::kPentium};
    uint64_t pentium_known = 0, pentium_past_carried = 0, refused_lent = 0, head_past486 = 0, refused_lent486 = 0;
    for (const Case& c : kCases) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool wide = Is32(mode);
            if ((c.rebased || c.loads_ds) && !wide) continue;
            for (const Timing timing : timings) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice);
                    Twin t(mode, FamilyOf(timing), timing);
                    // (Loading DS, every block made at its first arrival: the
                    // recursion's blocks and the routine's head made in the
                    // first pass, with DS's base 0, are reached in the
                    // second through the JMP after the load.)
                    t.a.cpu.dynarec->compile_threshold = c.loads_ds ? 1 : 3;
                    const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
                    const uint32_t page = wide ? 0x21000 : 0x11000;
                    const uint32_t data = wide ? 0x48000 : 0x8000;
                    uint32_t split = 0, sort = 0, halt = 0;
                    // Made once to find the layout, then where it falls.
                    Program(wide, 0, data, 0, c.moved_returns, c.loads_ds, &split, &sort, &halt);
                    uint32_t start = page - 0x800, pad = 0;
                    if (c.place == Place::kSplitOnNextPage) start = page - split;
                    if (c.place == Place::kRoutineOnNextPage) {
                        start = page - sort;
                        pad = 0x40;
                    }
                    const Bytes code =
                        Program(wide, start - cs_base, data, pad, c.moved_returns, c.loads_ds, &split, &sort, &halt);
                    t.Each([&](InterpMachine& m) {
                        m.cpu.eip = start - cs_base;
                        m.cpu.regs[4] = wide ? 0x70000 : 0xFFF0;
                        m.cpu.fetch.length = 0;
                        if (mode == Mode::kPaged32) InstallFaultHandler(m);
                        if (c.loads_ds) {
                            // Flat code and data at 08h and 10h, data based at 1000h at 18h.
                            PutDescriptor(m, 0x8000, 0, 0, 0, 0);
                            PutDescriptor(m, 0x8008, 0, 0xFFFFF, 0x9B, 0xC);
                            PutDescriptor(m, 0x8010, 0, 0xFFFFF, 0x93, 0xC);
                            PutDescriptor(m, 0x8018, 0x1000, 0xFFFFF, 0x93, 0xC);
                            m.cpu.gdtr_base = 0x8000;
                            m.cpu.gdtr_limit = 0x1F;
                        }
                    });
                    t.Place(code, start);
                    std::mt19937 lengths(slice);
                    for (int i = 0; i < 60000 && !t.b.cpu.halted; ++i) {
                        if (c.rebased && i % 50 == 49)
                            t.Each([&](InterpMachine& m) {
                                m.cpu.seg[SEG_DS].base = m.cpu.seg[SEG_DS].base ? 0 : 0x1000;
                                m.cpu.OnSegmentChanged(m.cpu.seg[SEG_DS]);
                            });
                        t.RunAndCompare(1, 1 + lengths() % slice, false);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                    ASSERT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.b.cpu.eip, start + halt + 1 - cs_base) << "ran to the program's HLT";
                    if (!c.rebased) {
                        // (The last pass's array, sorted.)
                        uint32_t last = 0;
                        for (uint32_t i = 0; i < kCount; ++i) {
                            uint32_t v;
                            std::memcpy(&v, t.b.Ram() + t.b.Linear(SEG_DS, data + 4 * i), 4);
                            EXPECT_LE(last, v) << "element " << i;
                            last = v;
                        }
                    }
                    const Dynarec& d = *t.a.cpu.dynarec;
                    EXPECT_GT(d.block_instructions, 1000u) << "the sort ran compiled";
                    if (timing == Timing::kPentium) {
                        pentium_known += d.known_target_links;
                        if (mode == Mode::kFlat32) pentium_past_carried += d.past_carried_links;
                        refused_lent += d.blocks_refused_for_lent_needs;
                    }
                    if (timing == Timing::kFull486) {
                        refused_lent486 += d.blocks_refused_for_lent_needs;
                        if (mode == Mode::kFlat32 && !c.rebased && !c.loads_ds) {
                            const DynarecBlock* const head = BlockAt(d, start + sort);
                            ASSERT_NE(head, nullptr);
                            head_past486 += d.ExitsEntering(uint32_t(head - &d.blocks[0]), true, 4);
                        }
                    }
                    if (!c.rebased && !c.loads_ds) {
                        EXPECT_EQ(d.blocks_refused_for_lent_needs, 0u) << "DS kept its base";
                    }
                    // Each of the program's blocks at most once: made anew
                    // without those tests, it runs under either base. (The
                    // fully timed 486 runs split the program into more
                    // blocks: a bound of their count.)
                    EXPECT_LE(d.blocks_refused_for_lent_needs, timing == Timing::kFull486 ? d.block_count : 24u);
                }
            }
        }
    }
    EXPECT_GT(pentium_known, 0u) << "the CALLs and JMPs led past their targets' address tests";
    EXPECT_GT(pentium_past_carried, 0u) << "flat 32-bit links led past the head's tests of DS";
    EXPECT_GT(refused_lent, 0u) << "blocks that tested DS for their links alone were refused and made anew";
    EXPECT_GT(head_past486, 0u) << "486 CALLs and JMPs from blocks reading through SS alone led past the head's "
                                   "tests of DS";
    EXPECT_GT(refused_lent486, 0u) << "486 blocks that tested DS for their links alone were made anew";
}

}  // namespace
