// Compiled blocks never run bytes the guest or a device has since changed,
// whatever path the write took to the block's memory: another segment whose
// base reaches the same linear bytes, another linear page mapped onto the
// same physical page, or the DMA controller filling a buffer over the
// block's page between two runs of it. Each program is also run by the
// interpreter alone, and both must end alike, with the new code's results.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "../interp/random_program.h"
#include "cpu/dynarec/dynarec.h"
#include "devices/dma.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// One machine of the given timing set-up, compiling every position at its
// first arrival when compiled.
struct StaleMachine {
    InterpMachine m;
    CpuTiming timing;
    std::vector<uint8_t> kinds = TestPageKinds();

    StaleMachine(Timing t, bool compiled) : m(t == Timing::kBasic ? 4 : FamilyOf(t)) {
        ApplyTiming(m, timing, t, kinds);
        if (compiled) {
            EXPECT_TRUE(m.cpu.SetDynarec(true));
            m.cpu.dynarec->compile_threshold = 1;
            m.cpu.dynarec->min_instructions = 1;
        }
    }

    // Runs from EIP until HLT (bounded).
    void RunToHalt() {
        m.cpu.halted = 0;
        for (int i = 0; i < 2000 && !m.cpu.halted; ++i) {
            StepResult r;
            m.context.start_cycles = 0;
            m.cpu.Run(r, 500, &m.context, false);
        }
        EXPECT_TRUE(m.cpu.halted);
    }
};

// A loop whose INC EDX/DEC EDX (42h/4Ah) is flipped by XOR through another
// path: on every pass, by its own block just before the byte runs (EDX ends
// at 0), or by the next block on the passes whose count CL has bit 3 set
// (XOR with CL AND 8) of forty, in runs of flipping and calm passes (the
// block that ran the byte is entered again after it changed; EDX ends at
// -22). A stale pass moves EDX by 2.
struct AliasCase {
    const char* name;
    bool paged;
    Bytes code;
    uint32_t patched;  // offset of the flipped byte in code
    uint16_t dx;       // DX at the end
};

// Real mode, CS:IP 1000:0100 (linear 10100h); ES = 1010h reaches the same
// linear bytes at offset 0:
//   mov cx,10 ; l: xor byte es:[0x0A],8 ; nop ; inc dx ; dec cx ; jnz l ; hlt
//   mov cx,40 ; l: inc dx ; jmp p ; p: mov al,cl ; and al,8 ; xor es:[0x03],al ; dec cx ; jnz l ; hlt
const Bytes kSegmentAliasInBlock = {0xB9, 10,   0,    0x26, 0x80, 0x36, 0x0A, 0x00,
                                    0x08, 0x90, 0x42, 0x49, 0x75, 0xF5, 0xF4};
const Bytes kSegmentAliasOtherBlock = {0xB9, 40,   0,    0x42, 0xEB, 0x00, 0x88, 0xC8, 0x24, 0x08,
                                       0x26, 0x30, 0x06, 0x03, 0x00, 0x49, 0x75, 0xF1, 0xF4};

// Flat 32-bit with paging, code at 20000h; linear 300000h is mapped onto
// the same physical page:
//   mov ecx,10 ; l: xor byte [0x30000C],8 ; inc edx ; dec ecx ; jnz l ; hlt
//   mov ecx,40 ; l: inc edx ; jmp p ; p: mov al,cl ; and al,8 ; xor [0x300005],al ; dec ecx ; jnz l ; hlt
const Bytes kPageAliasInBlock = {0xB9, 10,   0,    0,    0,    0x80, 0x35, 0x0C, 0x00,
                                 0x30, 0x00, 0x08, 0x42, 0x49, 0x75, 0xF5, 0xF4};
const Bytes kPageAliasOtherBlock = {0xB9, 40,   0,    0,    0,    0x42, 0xEB, 0x00, 0x88, 0xC8, 0x24,
                                    0x08, 0x30, 0x05, 0x05, 0x00, 0x30, 0x00, 0x49, 0x75, 0xF0, 0xF4};

void PrepareAlias(InterpMachine& m, const AliasCase& c) {
    if (c.paged) {
        SetFlatPaged(m, 0x20000, true);
        const uint32_t pte = 0x20000 | 7;  // linear 300000h -> physical 20000h
        std::memcpy(m.Ram() + 0x181000 + 0x300 * 4, &pte, 4);
        m.cpu.FlushTlb();
    } else {
        m.cpu.LoadRealModeSegment(SEG_ES, 0x1010);
    }
    const uint32_t at = m.Linear(SEG_CS, m.cpu.eip);
    std::memcpy(m.Ram() + at, c.code.data(), c.code.size());
    m.cpu.fetch.length = 0;
    m.cpu.regs[2] = 0;
}

TEST(DynarecStale, WritesThroughAliasesRunTheNewCode) {
    const AliasCase cases[] = {
        {"another segment's base, written by the block itself", false, kSegmentAliasInBlock, 10, 0},
        {"another segment's base, written by the next block", false, kSegmentAliasOtherBlock, 3, 0xFFEA},
        {"another linear page on the same physical page, by the block itself", true, kPageAliasInBlock, 12, 0},
        {"another linear page on the same physical page, by the next block", true, kPageAliasOtherBlock, 5, 0xFFEA},
    };
    for (const AliasCase& c : cases) {
        for (Timing t : kTimings) {
            SCOPED_TRACE(testing::Message() << c.name << ", loop " << int(t));
            ASSERT_EQ(c.code[c.patched], 0x42);
            StaleMachine compiled(t, true), interpreted(t, false);
            for (StaleMachine* s : {&compiled, &interpreted}) {
                PrepareAlias(s->m, c);
                s->RunToHalt();
            }
            EXPECT_EQ(interpreted.m.cpu.regs[2] & 0xFFFF, c.dx);
            EXPECT_EQ(compiled.m.cpu.regs[2], interpreted.m.cpu.regs[2]) << "a pass ran the byte as it was";
            EXPECT_EQ(compiled.m.cpu.regs[1] & 0xFFFF, 0u);
            EXPECT_GT(compiled.m.cpu.dynarec->block_runs, 0u);
        }
    }
}

// A device's buffer arriving by DMA: the floppy's channel 2 of the 8237
// writes a new sector of code over a block the processor has run, and the
// next run of that block runs the new bytes.
struct SectorDevice {
    const std::vector<uint8_t>* bytes = nullptr;
    size_t next = 0;
    static bool FromDevice(void* context, uint16_t* value, bool) {
        auto* d = static_cast<SectorDevice*>(context);
        if (d->next >= d->bytes->size()) return false;
        *value = (*d->bytes)[d->next++];
        return true;
    }
};

// Programs channel 2 to write bytes to physical address at, and runs it to
// its terminal count.
void DmaWrite(InterpMachine& m, uint32_t at, const std::vector<uint8_t>& bytes) {
    Dma dma;
    dma.memory = &m.bus;
    SectorDevice device{&bytes};
    dma.clients[2].context = &device;
    dma.clients[2].from_device = &SectorDevice::FromDevice;
    const uint16_t count = uint16_t(bytes.size() - 1);
    // Controller 1 reaches the bus through channel 4 in cascade mode, as the
    // firmware leaves it.
    dma.WritePort(DMA2_MODE, 0xC0);
    dma.WritePort(DMA2_MASK, 0x00);
    dma.WritePort(DMA1_MASK, 0x06);
    dma.WritePort(DMA1_FLIPFLOP, 0);
    dma.WritePort(DMA1_MODE, 0x46);  // single transfers, device to memory, channel 2
    dma.WritePort(0x04, uint8_t(at));
    dma.WritePort(0x04, uint8_t(at >> 8));
    dma.WritePort(0x05, uint8_t(count));
    dma.WritePort(0x05, uint8_t(count >> 8));
    dma.WritePort(DMA_PAGE2, uint8_t(at >> 16));
    dma.WritePort(DMA1_MASK, 0x02);
    dma.SetRequest(2, true);
    for (size_t i = 0; i < bytes.size() + 4 && device.next < bytes.size(); ++i) dma.Service(i * 100);
    ASSERT_EQ(device.next, bytes.size());
}

// Runs the loop at CS:ip (code at that place) to its end twice: DX 1111h
// and AX 20 each time.
void RunOldLoopTwice(StaleMachine& s, uint16_t ip, const std::vector<uint8_t>& code) {
    InterpMachine& m = s.m;
    std::memcpy(m.Ram() + m.Linear(SEG_CS, ip), code.data(), code.size());
    for (int run = 0; run < 2; ++run) {
        m.cpu.eip = ip;
        m.cpu.regs[0] = 0;
        s.RunToHalt();
        ASSERT_EQ(m.cpu.regs[2] & 0xFFFF, 0x1111u);
        ASSERT_EQ(m.cpu.regs[0] & 0xFFFF, 20u);
    }
}

// Runs it once more after the DMA: DX 2222h, AX counted down from 0.
void RunNewLoop(StaleMachine& s, uint16_t ip) {
    InterpMachine& m = s.m;
    m.cpu.eip = ip;
    m.cpu.regs[0] = 0;
    s.RunToHalt();
    EXPECT_EQ(m.cpu.regs[2] & 0xFFFF, 0x2222u);
    EXPECT_EQ(m.cpu.regs[0] & 0xFFFF, 0x10000u - 20);
}

TEST(DynarecStale, DmaIntoTheBlocksPageRunsTheNewCode) {
    // mov cx,20 ; l: mov dx,1111h ; inc ax ; dec cx ; jnz l ; hlt, twice;
    // then a sector over the same bytes makes the loop mov dx,2222h ; dec ax.
    const std::vector<uint8_t> old_code = {0xB9, 20, 0, 0xBA, 0x11, 0x11, 0x40, 0x49, 0x75, 0xF9, 0xF4};
    const std::vector<uint8_t> sector = {0xB9, 20, 0, 0xBA, 0x22, 0x22, 0x48, 0x49, 0x75, 0xF9, 0xF4};
    for (Timing t : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(t));
        StaleMachine s(t, true);
        InterpMachine& m = s.m;
        RunOldLoopTwice(s, 0x100, old_code);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(m.cpu.dynarec->block_runs, 0u) << "the old code ran compiled";
        DmaWrite(m, m.Linear(SEG_CS, 0x100), sector);
        ASSERT_FALSE(HasFatalFailure());
        RunNewLoop(s, 0x100);
    }
}

// The same over the bytes a block's last instruction has on the next page:
// in real mode at 1000:0FFBh, mov cx,20 ; l: inc bx ; mov dx,1111h across
// the page's end at 11000h (its immediate there) ; inc ax ; dec cx ; jnz l ;
// hlt, twice; then a sector at 11000h makes it mov dx,2222h ; dec ax. The
// loop's block compares those bytes at its entry too and is made anew.
TEST(DynarecStale, DmaIntoTheNextPageOfACrossingInstructionRunsTheNewCode) {
    const std::vector<uint8_t> old_code = {0xB9, 20, 0, 0x43, 0xBA, 0x11, 0x11, 0x40, 0x49, 0x75, 0xF8, 0xF4};
    const std::vector<uint8_t> sector = {0x22, 0x22, 0x48};
    for (Timing t : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(t));
        StaleMachine s(t, true);
        InterpMachine& m = s.m;
        const uint32_t at = m.Linear(SEG_CS, 0xFFB);
        ASSERT_EQ(at + 5, 0x11000u);
        RunOldLoopTwice(s, 0xFFB, old_code);
        ASSERT_FALSE(HasFatalFailure());
        const Dynarec& d = *m.cpu.dynarec;
        const auto loop_block = [&]() -> const DynarecBlock* {
            for (uint32_t i = 0; i < d.block_count; ++i)
                if (d.blocks[i].linear == at + 3 && d.blocks[i].status == Dynarec::kCompiled && d.blocks[i].crossing)
                    return &d.blocks[i];
            return nullptr;
        };
        ASSERT_NE(loop_block(), nullptr) << "the old code ran compiled across the page's end";
        EXPECT_EQ(d.CrossingOf(*loop_block()).tail[0], 0x11);
        DmaWrite(m, 0x11000, sector);
        ASSERT_FALSE(HasFatalFailure());
        RunNewLoop(s, 0xFFB);
        ASSERT_NE(loop_block(), nullptr);
        EXPECT_EQ(d.CrossingOf(*loop_block()).tail[0], 0x22) << "the block was found changed and made anew";
    }
}

}  // namespace
