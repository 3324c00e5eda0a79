// The block decoder asks the translator the instruction property table
// names for each opcode: no other translator takes a form the table gives
// to another, the named one takes its opcodes, compiled blocks record and
// emit what took each instruction, and the lengths the block decoder
// measures are the whole-instruction decoder's.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "cpu/instruction_decoder.h"
#include "dynarec_twin.h"

namespace {

using B = BlockTranslator;

// The three block-decoder routines a column can name (the own, arithmetic
// and segment forms share one decoder).
enum Decoder { kNoDecoder, kStackDecoder, kOwnDecoder, kControlDecoder };

Decoder DecoderOf(B t) {
    switch (t) {
        case B::kStackForm: return kStackDecoder;
        case B::kOwnForm:
        case B::kArithForm:
        case B::kSegmentForm: return kOwnDecoder;
        case B::kControlForm: return kControlDecoder;
        default: return kNoDecoder;
    }
}

struct Form {
    bool two_byte;
    uint8_t op;
    std::vector<uint8_t> bytes;  // 15 bytes: the form, then filler
};

// Every opcode of the table (prefixes aside), with every ModRM reg field in
// a register and a [bx+disp8] / [edi+disp8] memory form where it has one.
// The bytes after the opcode keep an ENTER's nesting level 0.
std::vector<Form> EveryForm(const InstructionPropertyTable& table) {
    std::vector<Form> forms;
    for (unsigned i = 0; i < 512; ++i) {
        const bool two = i >= 256;
        const uint8_t op = uint8_t(i);
        if (!two && (table[i].prefix || op == 0x0F)) continue;
        std::vector<std::vector<uint8_t>> tails;
        if (table[i].modrm) {
            for (unsigned reg = 0; reg < 8; ++reg) {
                tails.push_back({uint8_t(0xC1 | (reg << 3))});
                tails.push_back({uint8_t(0x47 | (reg << 3)), 0x10});
            }
        } else {
            tails.push_back({});
        }
        for (const auto& tail : tails) {
            Form f{two, op, {}};
            if (two) f.bytes.push_back(0x0F);
            f.bytes.push_back(op);
            f.bytes.insert(f.bytes.end(), tail.begin(), tail.end());
            for (uint8_t fill : {0x20, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
                f.bytes.push_back(fill);
            f.bytes.resize(15);
            forms.push_back(f);
        }
    }
    return forms;
}

void EnterMode(InterpMachine& m, bool code32) {
    m.cpu.Reset();
    m.cpu.SyncMemoryMap();
    m.SetRealMode(0x1000, 0x0100);
    if (code32) {
        m.SetProtectedMode(true);
        m.cpu.seg[SEG_CS].attributes |= SEGA_BIG;
        m.cpu.OnCodeSegmentChanged();
    }
}

uint32_t DecodedLength(Cpu& cpu, const std::vector<uint8_t>& bytes, bool code32) {
    cpu.decode_source = bytes.data();
    cpu.decode_source_length = uint32_t(bytes.size());
    cpu.decode_source_position = 0;
    DecodedInstruction d;
    const bool ok = InstructionDecoder::Decode(cpu, d, 0x100, code32);
    cpu.decode_source = nullptr;
    return ok ? d.next_address - 0x100 : 0;
}

// Each block-decoder routine asked for every form, whatever the table says:
// one that takes a form is the one its opcode's column names (an own form's
// CALL or JMP through r/m goes on as a control form), and the named one
// takes each of its opcodes in some form and mode.
TEST(BlockDispatch, OnlyTheTranslatorTheTableNamesTakesAForm) {
    int taken = 0;
    for (int family : {3, 4, 5}) {
        InterpMachine m(family);
        const InstructionPropertyTable& table =
            kInstructionProperties[unsigned(ProcessorClassOf(m.cpu.is486, m.cpu.model_has_pentium))];
        std::vector<bool> named_took(512, false);
        for (bool code32 : {false, true}) {
            EnterMode(m, code32);
            for (const Form& f : EveryForm(table)) {
                const unsigned index = (f.two_byte ? 256u : 0u) + f.op;
                const B column = table[index].translator;
                for (B ask : {B::kStackForm, B::kOwnForm, B::kControlForm}) {
                    DecodeCacheEntry e;
                    B path = B::kEndsBlock;
                    if (!DecodeBlockForm(m.cpu, f.bytes.data(), 15, 0x100, ask, e, &path) || path == B::kInterpreted)
                        continue;
                    ++taken;
                    SCOPED_TRACE(testing::Message() << "family " << family << (code32 ? " 32-bit" : " 16-bit")
                                                    << " bytes " << testing::PrintToString(f.bytes));
                    EXPECT_EQ(DecoderOf(ask), DecoderOf(column)) << "asked " << int(ask) << ", column " << int(column);
                    EXPECT_TRUE(path == ask || path == B::kControlForm) << int(path);
                    EXPECT_EQ(e.length, DecodedLength(m.cpu, f.bytes, code32));
                    if (DecoderOf(ask) == DecoderOf(column)) named_took[index] = true;
                }
            }
        }
        for (unsigned i = 0; i < 512; ++i) {
            if (DecoderOf(table[i].translator) == kNoDecoder) continue;
            EXPECT_TRUE(named_took[i]) << "family " << family << " opcode " << std::hex << (i >= 256 ? "0F " : "")
                                       << (i & 0xFF) << ": its translator took no form of it";
        }
    }
    EXPECT_GT(taken, 3000);
}

// Random bytes after random prefixes, decoded as a block decodes them (the
// column's translator, else the interpreter inside the block): the entry's
// length is the whole-instruction decoder's.
TEST(BlockDispatch, BlockDecoderLengthsMatchTheInstructionDecoder) {
    std::mt19937 rng(65);
    const uint8_t kPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3, 0x0F};
    int translated = 0;
    for (int family : {3, 4, 5}) {
        InterpMachine m(family);
        const InstructionPropertyTable& table =
            kInstructionProperties[unsigned(ProcessorClassOf(m.cpu.is486, m.cpu.model_has_pentium))];
        for (int i = 0; i < 6000; ++i) {
            const bool code32 = (i & 1) != 0;
            EnterMode(m, code32);
            std::vector<uint8_t> bytes(15);
            for (uint8_t& b : bytes) b = uint8_t(rng());
            for (unsigned n = 0, prefixes = rng() % 5; n < prefixes; ++n)
                bytes[n] = kPrefixes[rng() % sizeof kPrefixes];
            // The column as the block decoder finds it: past the prefixes.
            unsigned k = 0;
            while (k < 7 && table[bytes[k]].prefix) ++k;
            const B column = bytes[k] == 0x0F ? table[256u + bytes[k + 1]].translator : table[bytes[k]].translator;
            DecodeCacheEntry e;
            B path = B::kEndsBlock;
            if (!DecodeBlockForm(m.cpu, bytes.data(), 15, 0x100, column, e, &path)) continue;
            SCOPED_TRACE(testing::Message() << "family " << family << " bytes " << testing::PrintToString(bytes));
            EXPECT_EQ(e.length, DecodedLength(m.cpu, bytes, code32));
            if (path != B::kInterpreted) ++translated;
        }
    }
    EXPECT_GT(translated, 1500);
}

const DynarecBlock* CompiledBlockAt(const Dynarec& d, uint32_t linear) {
    for (uint32_t i = 0; i < d.block_count; ++i)
        if (d.blocks[i].status == Dynarec::kCompiled && d.blocks[i].linear == linear) return &d.blocks[i];
    return nullptr;
}

// One-instruction blocks (the form, then HLT) of every opcode and reg
// field on every class, compiled and run against the interpreter three
// times (the third run finds the decoded-instruction cache's entries): the
// first entry of the block made at the form records the translator that
// took it, which is what the block decoder answers for the table's column
// (the cache's entry for the cached forms), and the compiled block leaves
// what the interpreter leaves.
TEST(BlockDispatch, CompiledBlocksTakeEveryOpcodeByItsColumn) {
    int checked = 0;
    for (int family : {3, 4, 5}) {
        const Timing timing = family == 5 ? Timing::kPentium : family == 4 ? Timing::kFull486 : Timing::kBus386;
        const InstructionPropertyTable& table =
            kInstructionProperties[unsigned(ProcessorClassOf(family >= 4, family >= 5))];
        // One pair of machines runs the forms one after another, each at a
        // place of its own, until a form leaves real mode, moves the code or
        // shuts down; then a fresh pair takes over.
        std::unique_ptr<Twin> t;
        uint32_t ip = 0, sp = 0, slot = 0;
        for (const Form& f : EveryForm(table)) {
            // Reg fields 0, 2 and 6 in a register and a memory form are enough here.
            const unsigned index = (f.two_byte ? 256u : 0u) + f.op;
            const unsigned reg = (f.bytes[f.two_byte ? 2 : 1] >> 3) & 7;
            if (table[index].modrm && reg != 0 && reg != 2 && reg != 6) continue;
            SCOPED_TRACE(testing::Message() << "family " << family << " bytes " << testing::PrintToString(f.bytes));
            if (!t || slot == 384) {
                t = std::make_unique<Twin>(Mode::kReal, family, timing);
                t->a.cpu.dynarec->min_instructions = 0;
                ip = t->a.cpu.eip;
                sp = t->a.cpu.regs[4];
                slot = 0;
                // Every interrupt and fault halts at CS:8000, so the code stays put.
                t->Each([&](InterpMachine& m) {
                    const uint16_t cs = m.cpu.seg[SEG_CS].selector;
                    for (uint32_t v = 0; v < 256; ++v) {
                        m.Poke16(4 * v, 0x8000);
                        m.Poke16(4 * v + 2, cs);
                    }
                    m.Poke(m.Linear(SEG_CS, 0x8000), {0xF4});
                });
            }
            const uint32_t at = ip + 32 * slot++;
            t->Each([&](InterpMachine& m) {
                m.cpu.eip = at;
                m.cpu.halted = 0;
            });
            const uint32_t length = DecodedLength(t->a.cpu, f.bytes, false);
            ASSERT_GT(length, 0u);
            // What the block decoder answers for the column, asked of the
            // machine that compiles, in the state it compiles in.
            const B column = table[index].translator;
            DecodeCacheEntry e;
            B expected = B::kCachedForm;
            if (column != B::kCachedForm) {
                ASSERT_TRUE(DecodeBlockForm(t->a.cpu, f.bytes.data(), 15, at, column, e, &expected));
            }
            Bytes code(f.bytes.begin(), f.bytes.begin() + length);
            code.push_back(0xF4);
            const uint32_t start = t->CodeAddress();
            const uint32_t cs_base = t->a.cpu.seg[SEG_CS].base;
            t->Place(code);
            bool wrecked = false;
            for (int pass = 0; pass < 3 && !wrecked; ++pass) {
                t->Each([&](InterpMachine& m) {
                    m.cpu.eip = at;
                    m.cpu.regs[4] = sp;
                    m.cpu.halted = 0;
                });
                t->RunAndCompare(3, 40, false);
                ASSERT_FALSE(HasFatalFailure()) << "pass " << pass;
                const Cpu& c = t->a.cpu;
                wrecked =
                    c.shutdown || c.mode != CPU_MODE_REAL || c.seg[SEG_CS].base != cs_base || c.cr0 != t->b.cpu.cr0;
            }
            const Dynarec& d = *t->a.cpu.dynarec;
            if (const DynarecBlock* b = CompiledBlockAt(d, start)) {
                ++checked;
                EXPECT_EQ(int(d.entry_paths[b->entry_first]), int(expected)) << "column " << int(column);
            } else {
                // Only a cached form waits for the cache's entry.
                EXPECT_EQ(column, B::kCachedForm);
            }
            if (wrecked) t.reset();
        }
    }
    EXPECT_GT(checked, 1000);
}

}  // namespace
