// A Pentium run looping back to its start in place goes on into its next
// pass only while the fetch window still holds the code. The jump back does
// not look at the window: a routine the pass calls that closes it is caught
// where the call returns, and the pass then leaves at its jump back.
//
// Here the routine is the data page walk of a read whose TLB slot is the
// code page's (linear bits 12-20 alike): refilling the slot for the data
// closes the window over the code. The loop walks its reads from a page of
// another slot (the passes go on in place) onto that page, and stores each
// word it reads into the code page's page table entry: from a chosen word
// on, the code's linear page maps a copy whose first instruction differs.
// The interpreter walks the new entry at its next fetch and runs the copy
// from the next pass on; a compiled pass that went on in place over the
// closed window would run the old bytes. Compiled and interpreted
// (dynarec_twin.h) are compared after every slice, of 1-6 cycles and of up
// to 300.

#include <gtest/gtest.h>

#include <cstring>

#include "../interp/interp_machine.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// The code runs at linear 20000h (TLB slot 20h). The reads start at
// 21FE00h (slot 1Fh, physical 31000h) and walk onto 220000h (slot 20h,
// physical 30000h); the copy of the code's page is at physical 32000h.
constexpr uint32_t kPageTable = 0x181000;
constexpr uint32_t kCodePage = 0x20000, kCopyPage = 0x32000;
constexpr uint32_t kBelow = 0x21F000, kBelowPhysical = 0x31000;
constexpr uint32_t kAlias = 0x220000, kAliasPhysical = 0x30000;
constexpr uint32_t kFirstRead = 0x21FE00;
// Page table entries with the accessed bit set, so that a walk writes
// nothing to them.
constexpr uint32_t kCodeEntry = kCodePage | 0x27, kCopyEntry = kCopyPage | 0x27;
constexpr uint32_t kPasses = 200;

// loop runs from the start to the closing jump, whose displacement (the
// last byte) is filled in; the copy's first instruction is first_in_copy
// in place of the loop's first byte. The words on the shared slot's page
// from remap_from on hold the copy's entry (kPasses: none do).
struct Case {
    const char* what;
    uint32_t remap_from;
    Bytes loop;
    uint8_t first_in_copy;
};

// EDI walks the reads, ESI is the code page's entry, ECX counts the passes.
// Each pass stores the word the pass before it read (EAX, the code's own
// entry at first), before its own read: the walk the interpreter makes
// after the read finds the entry the compiled code's next fetch finds.
const Case kCases[] = {
    // The read third: the window closes early in the pass.
    {"the read third, early in the pass",
     8,
     {0x01, 0xCA,        // add edx,ecx (sub edx,ecx in the copy)
      0x89, 0x06,        // mov [esi],eax
      0x8B, 0x07,        // mov eax,[edi]
      0x83, 0xC7, 0x04,  // add edi,4
      0x49,              // dec ecx
      0x74, 0x02,        // jz past the loop
      0xEB, 0},          // jmp start
     0x29},
    // The read late in the pass after register forms, remapped by the
    // first word on the shared slot's page.
    {"the read after register forms, remapped at once",
     0,
     {0x31, 0xCA,        // xor edx,ecx (or edx,ecx in the copy)
      0xD1, 0xC2,        // rol edx,1
      0x01, 0xD3,        // add ebx,edx
      0x89, 0x06,        // mov [esi],eax
      0x8B, 0x07,        // mov eax,[edi]
      0x83, 0xC7, 0x04,  // add edi,4
      0x49,              // dec ecx
      0x74, 0x02,        // jz past the loop
      0xEB, 0},          // jmp start
     0x09},
    // No remap: the window closes on every pass on the shared slot's page
    // and nothing else changes.
    {"no remap",
     kPasses,
     {0x01, 0xCA,        // add edx,ecx
      0x89, 0x06,        // mov [esi],eax
      0x8B, 0x07,        // mov eax,[edi]
      0x83, 0xC7, 0x04,  // add edi,4
      0x49,              // dec ecx
      0x74, 0x02,        // jz past the loop
      0xEB, 0},          // jmp start
     0x29},
};

// mov ecx,200 ; mov eax,20027h ; mov edi,21FE00h ; mov esi,181080h
const Bytes kBefore = {0xB9, kPasses, 0,    0,    0,    0xB8, 0x27, 0x00, 0x02, 0x00,
                       0xBF, 0x00,    0xFE, 0x21, 0x00, 0xBE, 0x80, 0x10, 0x18, 0x00};

Bytes Program(const Case& k) {
    Bytes c = kBefore;
    c.insert(c.end(), k.loop.begin(), k.loop.end());
    c.back() = uint8_t(int(kBefore.size()) - int(c.size()));
    c.push_back(0xF4);
    return c;
}

void PutWord(uint8_t* ram, uint32_t at, uint32_t value) { std::memcpy(ram + at, &value, 4); }

}  // namespace

TEST(DynarecPentiumWindow, ARemapSeenAfterAPassClosedTheWindowMatchesTheInterpreter) {
    static_assert(((kAlias ^ kCodePage) >> 12 & 0x1FF) == 0, "the read's page shares the code's TLB slot");
    static_assert(kPageTable + (kCodePage >> 12) * 4 == 0x181080, "ESI is the code page's entry");
    static_assert(kCodeEntry == 0x20027, "EAX starts as the code page's entry");
    for (const Case& k : kCases) {
        uint64_t loop_backs = 0;
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << k.what << ", slices up to " << slice);
            Twin t(Mode::kPaged32, 5, Timing::kPentium);
            PentiumLoopSetUp(t, 0xC0, false, true, 0);
            ASSERT_EQ(t.CodeAddress(), kCodePage);
            const Bytes code = Program(k);
            t.Place(code);
            t.Each([&](InterpMachine& m) {
                InstallFaultHandler(m);
                uint8_t* ram = m.Ram();
                PutWord(ram, kPageTable + (kBelow >> 12) * 4, kBelowPhysical | 0x27);
                PutWord(ram, kPageTable + (kAlias >> 12) * 4, kAliasPhysical | 0x27);
                PutWord(ram, kPageTable + (kCodePage >> 12) * 4, kCodeEntry);
                // The entries the passes store, in the order they read them.
                for (uint32_t i = 0; i < kPasses; ++i) {
                    const uint32_t linear = kFirstRead + 4 * i;
                    const bool copy = linear >= kAlias && (linear - kAlias) / 4 >= k.remap_from;
                    const uint32_t physical =
                        linear >= kAlias ? kAliasPhysical + (linear - kAlias) : kBelowPhysical + (linear - kBelow);
                    PutWord(ram, physical, copy ? kCopyEntry : kCodeEntry);
                }
                std::memcpy(ram + kCopyPage, ram + kCodePage, 0x1000);
                ram[kCopyPage + kBefore.size()] = k.first_in_copy;
                m.cpu.FlushTlb();
                m.cpu.fetch.length = 0;
            });
            std::mt19937 lengths(slice);
            for (int i = 0; i < 60000 && !t.b.cpu.halted; ++i) {
                t.RunAndCompare(1, 1 + lengths() % slice, false);
                if (::testing::Test::HasFatalFailure()) return;
            }
            ASSERT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.eip, kCodePage + uint32_t(code.size())) << "ran to the program's HLT";
            EXPECT_EQ(t.b.cpu.regs[1], 0u) << "every pass ran";
            loop_backs += t.a.cpu.dynarec->pentium_run_loop_backs;
        }
        EXPECT_GT(loop_backs, 0u) << k.what << ": a run looping back in place was compiled";
    }
}
