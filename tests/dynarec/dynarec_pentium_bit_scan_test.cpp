// BSF and BSR in Pentium blocks, charged from their entry's pairing memo
// with the count by the bit they found added in line: at both widths, of
// registers and of memory, a source of 0, of one bit walked through every
// position and of many bits, the destination its own source, after a
// pairable INC in the U pipe, before one, with its address register just
// written (the address interlock). Compiled and interpreted (dynarec_twin.h)
// in real mode, 16-bit protected mode, flat and paged 32-bit code, in slices
// of 1-6 cycles and of up to 300, with hardware interrupts taken between
// slices, and with a store into the loop's own bytes each pass.

#include <gtest/gtest.h>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint8_t kVector = 0x1E;

struct Body {
    const char* what;
    bool interrupts = false;
    bool own_store = false;  // rewrites the immediate of its ADD each pass
};

// The loop: (sti ;) mov cx,n ; top: scans ... ; dec cx ; jnz top ; hlt.
// Data at linear 3F000h (DS 3F00h in real mode, flat otherwise); in real
// mode DS is 3F00h, so the store into the code goes through CS. *immediate:
// the offset of the ADD's immediate from the code's start; *store: of the
// store's displacement, which the caller fills.
Bytes Loop(const Body& body, bool is32, size_t* immediate, size_t* store) {
    Bytes code;
    const auto dword = [&](const Bytes& b) {
        if (!is32) code.push_back(0x66);
        code.insert(code.end(), b.begin(), b.end());
    };
    const auto word = [&](const Bytes& b) {
        if (is32) code.push_back(0x66);
        code.insert(code.end(), b.begin(), b.end());
    };
    // ModRM mod 00 of linear 3F000h + offset directly.
    const auto direct = [&](uint8_t reg, uint32_t offset) {
        Bytes b = {uint8_t((reg << 3) | (is32 ? 0x05 : 0x06))};
        if (is32) offset += 0x3F000;
        for (unsigned i = 0; i < (is32 ? 4u : 2u); ++i) b.push_back(uint8_t(offset >> (8 * i)));
        return b;
    };
    const auto with = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    if (body.interrupts) code.push_back(0xFB);
    code.insert(code.end(), {0xB9, uint8_t(body.interrupts ? 0x2C : 0xC8), uint8_t(body.interrupts ? 0x01 : 0x00)});
    if (is32) code.insert(code.end(), {0, 0});
    const size_t top = code.size();
    dword(with({0x89}, direct(7, 0x0F90)));        // mov [0F90h],edi
    dword({0x0F, 0xBC, 0xC7});                     // bsf eax,edi
    dword({0x0F, 0xBD, 0xD7});                     // bsr edx,edi
    dword({0x89, 0xFB, 0x21, 0xF3});               // mov ebx,edi ; and ebx,esi
    code.push_back(0x45);                          // inc bp (pairable, in the U pipe)
    dword({0x0F, 0xBC, 0xC3});                     // bsf eax,ebx
    code.push_back(0x45);                          // inc bp (after the scan)
    word({0x0F, 0xBD, 0xD3});                      // bsr dx,bx
    word({0x0F, 0xBC, 0xC7});                      // bsf ax,di
    dword({0x89, 0xD8});                           // mov eax,ebx
    dword({0x0F, 0xBD, 0xC0});                     // bsr eax,eax (its own source)
    dword(with({0x0F, 0xBC}, direct(0, 0x0F90)));  // bsf eax,[0F90h]
    dword(with({0x89}, direct(3, 0x0F83)));        // mov [0F83h],ebx (misaligned)
    dword(with({0x0F, 0xBD}, direct(2, 0x0F83)));  // bsr edx,[0F83h]
    word(with({0x0F, 0xBD}, direct(0, 0x0F85)));   // bsr ax,[0F85h]
    // mov ebx,0F90h (3FF90h flat) ; bsf eax,[ebx] (its address just written)
    if (is32)
        code.insert(code.end(), {0xBB, 0x90, 0xFF, 0x03, 0x00, 0x0F, 0xBC, 0x03});
    else
        code.insert(code.end(), {0xBB, 0x90, 0x0F, 0x66, 0x0F, 0xBC, 0x07});
    dword({0xD1, 0xC7});  // rol edi,1
    if (body.own_store) {
        // mov [immediate],esi (through CS in real mode, where DS is the
        // data's), rewriting the ADD's immediate below with ESI
        if (!is32) code.push_back(0x2E);
        dword({0x89, uint8_t(is32 ? 0x35 : 0x36)});
        *store = code.size();
        for (unsigned i = 0; i < (is32 ? 4u : 2u); ++i) code.push_back(0);  // its offset, by the caller
    }
    dword({0x81, 0xC6});  // add esi,9E3779B9h
    *immediate = code.size();
    code.insert(code.end(), {0xB9, 0x79, 0x37, 0x9E});
    code.push_back(0x49);  // dec cx
    code.push_back(0x75);
    code.push_back(uint8_t(int(top) - int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

}  // namespace

TEST(DynarecPentium, BitScansChargedByTheirBitMatchTheFullAccounting) {
    const Body bodies[] = {
        {"scans"},
        {"scans, interrupts taken", true},
        {"scans, a store into the loop's own bytes", false, true},
    };
    for (const Body& body : bodies) {
        for (const Mode mode : {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32}) {
            // (No interrupt gate in 16-bit protected mode, nor a writable
            // segment over the code.)
            if ((body.interrupts || body.own_store) && mode == Mode::kProtected16) continue;
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << body.what << ", mode " << int(mode) << ", slices up to " << slice << " cycles");
                const bool is32 = Is32(mode);
                Twin t(mode, 5, Timing::kPentium);
                if (body.interrupts) CountingInterruptHandler(t, is32, kVector);
                size_t immediate = 0, store = 0;
                Bytes code = Loop(body, is32, &immediate, &store);
                if (body.own_store) {
                    // The immediate's offset in CS (real mode) or in the flat DS.
                    const uint32_t at = t.CodeAddress() + uint32_t(immediate) - (is32 ? 0 : t.a.cpu.seg[SEG_CS].base);
                    for (unsigned i = 0; i < (is32 ? 4u : 2u); ++i) code[store + i] = uint8_t(at >> (8 * i));
                }
                t.Place(code);
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[5] = 0;
                    m.cpu.regs[6] = 0x12345678;
                    m.cpu.regs[7] = 1;
                    if (mode == Mode::kReal) {
                        m.cpu.seg[SEG_DS].selector = 0x3F00;
                        m.cpu.seg[SEG_DS].base = 0x3F000;
                    }
                });
                if (body.interrupts) {
                    RunTakingInterrupts(t, slice, kVector);
                    ASSERT_FALSE(HasFatalFailure());
                } else {
                    t.RunAndCompare(slice == 6 ? 20000 : 2000, slice);
                    ASSERT_FALSE(HasFatalFailure());
                }
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                // The scans took their memo: the accounting's own charge
                // never fills an entry's.
                const int from_memo =
                    CountCompiledEntries(*t.a.cpu.dynarec, [](const DecodeCacheEntry& e, const auto&) {
                        const uint32_t op = uint32_t(e.decoded[1] & 0xFFFF);
                        return (op == 0xBC0F || op == 0xBD0F) && e.pair_known;
                    });
                EXPECT_GT(from_memo, 0) << "no scan charged from its entry";
            }
        }
    }
}

// Forms the block decodes itself (LEA with a scaled index, MOVZX, a shift
// by a constant, IMUL by an immediate, BSF, TEST by an immediate, NEG)
// running on into the next page, each at every place of its bytes across
// the page's end, inside a Pentium loop: charged from their pairing facts
// as on their page (the scan by the full accounting still), the way the
// full accounting charges them, in real mode and flat 32-bit code, in
// slices of 1-6 cycles and of up to 300.
TEST(DynarecPentium, OwnFormsAcrossAPageEndMatchTheFullAccounting) {
    struct Form {
        const char* what;
        Bytes code16, code32;
        bool folds = true;  // charged from its facts (a scan keeps the full accounting there)
    } const forms[] = {
        {"lea with a scaled index", {0x66, 0x67, 0x8D, 0x1C, 0x80}, {0x8D, 0x1C, 0x80}},
        {"movzx of a register", {0x0F, 0xB6, 0xC3}, {0x0F, 0xB6, 0xC3}},
        {"shl by a constant", {0xC1, 0xE3, 0x03}, {0xC1, 0xE3, 0x03}},
        {"imul by an immediate", {0x6B, 0xDA, 0x07}, {0x6B, 0xDA, 0x07}},
        {"bsf of a register", {0x0F, 0xBC, 0xC3}, {0x0F, 0xBC, 0xC3}, false},
        {"test by an immediate", {0xF7, 0xC3, 0x01, 0x00}, {0xF7, 0xC3, 0x01, 0x00, 0x00, 0x00}},
        {"neg", {0xF7, 0xDB}, {0xF7, 0xDB}},
    };
    for (const Form& form : forms) {
        uint64_t folded = 0;
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            const bool is32 = Is32(mode);
            const Bytes& f = is32 ? form.code32 : form.code16;
            for (size_t into = 1; into < f.size(); ++into) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << form.what << ", mode " << int(mode) << ", " << into
                                                    << " bytes before the page's end, slices up to " << slice);
                    // mov cx,200 ; top: add bx,cx ; inc ax ; <form> ; add dx,bx ;
                    // inc ax ; dec cx ; jnz top ; hlt
                    Bytes code = {0xB9, 0xC8, 0x00};
                    if (is32) code.insert(code.end(), {0, 0});
                    const size_t top = code.size();
                    code.insert(code.end(), {0x01, 0xCB, 0x40});
                    const size_t at = code.size();
                    code.insert(code.end(), f.begin(), f.end());
                    code.insert(code.end(), {0x01, 0xDA, 0x40, 0x49, 0x75});
                    code.push_back(uint8_t(int(top) - int(code.size() + 1)));
                    code.push_back(0xF4);
                    Twin t(mode, 5, Timing::kPentium);
                    const uint32_t page_end = (t.CodeAddress() + 0x1FFF) & ~0xFFFu;
                    t.Each([&](InterpMachine& m) {
                        m.cpu.eip = page_end - uint32_t(at + into) - m.cpu.seg[SEG_CS].base;
                        m.cpu.fetch.length = 0;
                    });
                    t.Place(code);
                    t.RunAndCompare(slice == 6 ? 6000 : 600, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    folded += t.a.cpu.dynarec->pentium_crossing_folded;
                }
            }
        }
        if (form.folds) {
            EXPECT_GT(folded, 0u) << form.what << ": not charged from its facts across the page's end";
        }
    }
}
