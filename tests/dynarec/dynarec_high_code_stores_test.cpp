// Stores of 16-bit real-mode code that lies outside the conventional memory
// its writes reach straight (the DOS kernel in the high memory area) into
// that code's own bytes: a loop flips its own `inc dx` (42h) to `dec dx`
// (4Ah) and back on every pass, by a byte store onto it or a word store
// whose second byte is it, through DS or through SS (a PUSH with the stack
// in the high memory area too). The blocks there leave out their stores'
// test against their own bytes on the straight way to conventional memory,
// which cannot reach them, and refuse such a store on the way through the
// host tables; a pass that ran the stale byte moves DX by 2 away from the
// interpreter's. Each case also runs with the code in conventional memory
// (where every store keeps its test), and with the store's segment there
// (nothing flips: DX counts the passes). Every run loop, slices of 1-6
// cycles and of up to 300, in step with the interpreter to the loop's HLT.

#include <gtest/gtest.h>

#include <utility>

#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint16_t kPasses = 40;
// The loop's offset in CS, the scratch byte's in DS (a store's other
// target), and the word-sized gap between them.
constexpr uint16_t kStart = 0x1110;
constexpr uint16_t kScratch = 0x1800;

struct StoreCase {
    const char* what;
    uint16_t ax;    // AX before the loop
    Bytes toggle;   // at the loop's top, before the store
    Bytes store;    // right before the flipped byte (whose offset BX holds)
    bool stack;     // the store is a PUSH: SS:SP just past the flipped byte
    bool es_moves;  // the store is of ES, which the toggle moves through AX
};

// mov cx,passes ; mov bx,flip ; mov si,0 ; mov di,scratch-flip ; xor dx,dx ;
// mov ax,<ax> ; [mov es,ax] ; [mov sp,flip+1] ; top: <toggle> ; <store> ;
// flip: inc dx ; dec cx ; jnz top ; hlt. The MOVs of BX and SP are patched
// once the flip's offset is known.
Bytes StoreProgram(const StoreCase& c, uint16_t* halt) {
    Bytes code = {
        0xB9,          uint8_t(kPasses),  0x00, 0xBB, 0x00, 0x00, 0xBE, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x31, 0xD2, 0xB8,
        uint8_t(c.ax), uint8_t(c.ax >> 8)};
    if (c.es_moves) code.insert(code.end(), {0x8E, 0xC0});
    const size_t sp_at = code.size();
    if (c.stack) code.insert(code.end(), {0xBC, 0x00, 0x00});
    const uint16_t top = uint16_t(kStart + code.size());
    code.insert(code.end(), c.toggle.begin(), c.toggle.end());
    code.insert(code.end(), c.store.begin(), c.store.end());
    const uint16_t flip = uint16_t(kStart + code.size());
    code.insert(code.end(), {0x42, 0x49, 0x75});
    code.push_back(uint8_t(int(top) - int(kStart + code.size() + 1)));
    *halt = uint16_t(kStart + code.size());
    code.push_back(0xF4);
    code[4] = uint8_t(flip);
    code[5] = uint8_t(flip >> 8);
    const uint16_t di = uint16_t(kScratch - flip);
    code[10] = uint8_t(di);
    code[11] = uint8_t(di >> 8);
    if (c.stack) {
        code[sp_at + 1] = uint8_t(flip + 1);
        code[sp_at + 2] = uint8_t((flip + 1) >> 8);
    }
    return code;
}

struct Place {
    const char* what;
    uint16_t code_segment;  // CS, and DS and SS where the store flips the code
    bool data_apart;        // DS and SS in conventional memory at 2000h: nothing flips
};

const Place kPlaces[] = {
    {"code in the high memory area", 0xFFFF, false},
    {"code in conventional memory", 0x1000, false},
    {"code in the high memory area, the stores in conventional memory", 0xFFFF, true},
};

}  // namespace

TEST(DynarecHighCodeStores, StoresIntoTheirOwnBytesRunTheNewByte) {
    const StoreCase cases[] = {
        {"mov [bx],al", 0x0042, {0x34, 0x08}, {0x88, 0x07}, false, false},
        {"xor [bx],ah", 0x0800, {}, {0x30, 0x27}, false, false},
        {"xor byte [bx],8", 0, {}, {0x80, 0x37, 0x08}, false, false},
        {"mov byte [bx+si],4Ah / mov byte [bx+di],42h",
         0,
         {0x87, 0xFE},
         {0xC6, 0x00, 0x4A, 0xC6, 0x01, 0x42},
         false,
         false},
        // (The flipped byte's offset patched in below: A2 moffs.)
        {"mov [moffs],al", 0x0042, {0x34, 0x08}, {0xA2, 0x00, 0x00}, false, false},
        // A word whose low byte rewrites the store's own displacement as it is.
        {"mov [bx-1],ax", 0x42FF, {0x80, 0xF4, 0x08}, {0x89, 0x47, 0xFF}, false, false},
        {"mov [bx-1],es", 0x42FF, {0x8C, 0xC0, 0x80, 0xF4, 0x08, 0x8E, 0xC0}, {0x8C, 0x47, 0xFF}, false, true},
        // (The low byte rewrites the second INC SP as it is.)
        {"push ax", 0x4244, {0x80, 0xF4, 0x08}, {0x50, 0x44, 0x44}, true, false},
    };
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const StoreCase& c : cases) {
        uint16_t halt = 0;
        Bytes code = StoreProgram(c, &halt);
        if (c.store[0] == 0xA2) {
            // The flipped byte follows the store.
            const size_t at = code.size() - 5;
            const uint16_t flip = uint16_t(kStart + at);
            code[at - 2] = uint8_t(flip);
            code[at - 1] = uint8_t(flip >> 8);
        }
        for (const Place& place : kPlaces) {
            uint64_t compiled = 0;
            for (const Timing timing : timings) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", " << place.what << ", loop " << int(timing)
                                                    << ", slices up to " << slice);
                    Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    t.a.cpu.dynarec->compile_threshold = 2;
                    const uint16_t data = place.data_apart ? 0x2000 : place.code_segment;
                    t.Each([&](InterpMachine& m) {
                        Cpu& cpu = m.cpu;
                        cpu.LoadRealModeSegment(SEG_CS, place.code_segment);
                        cpu.LoadRealModeSegment(SEG_DS, data);
                        cpu.LoadRealModeSegment(SEG_SS, c.stack ? data : 0x3000);
                        cpu.regs[4] = 0xFFF0;
                        cpu.eip = kStart;
                        cpu.fetch.length = 0;
                        for (size_t i = 0; i < code.size(); ++i) m.Ram()[cpu.seg[SEG_CS].base + kStart + i] = code[i];
                    });
                    RunLoopToItsHalt(t, slice, false, 0);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.b.cpu.eip, uint32_t(halt) + 1) << "ran to the program's HLT";
                    // Forty passes from INC: the byte flips before each next
                    // pass, or never when the stores go elsewhere.
                    EXPECT_EQ(t.b.cpu.regs[2] & 0xFFFF, place.data_apart ? uint32_t(kPasses) : 0u)
                        << "the interpreter's DX";
                    compiled += t.a.cpu.dynarec->block_instructions;
                }
            }
            EXPECT_GT(compiled, 0u) << c.what << ", " << place.what << ": the loop ran compiled";
        }
    }
}
