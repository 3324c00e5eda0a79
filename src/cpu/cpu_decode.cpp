// Instruction decoder: prefixes, ModRM/SIB effective addresses, immediates,
// and the component count of the instruction at CS:EIP.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/instruction_decoder.h"
#include "bus/memory_bus.h"

namespace {

// Bytes from the decoder's buffer source.
struct BufferReader {
    Cpu& cpu;
    DecodedInstruction& d;
    bool Byte(uint8_t* b) {
        if (cpu.decode_source_position >= cpu.decode_source_length) return false;
        *b = cpu.decode_source[cpu.decode_source_position++];
        ++d.next_address;
        return true;
    }
};

// Bytes of the current instruction: the fetch window, then FetchByte.
struct FetchReader {
    Cpu& cpu;
    DecodedInstruction& d;
    bool Byte(uint8_t* b) {
        if (cpu.fetch.available) {
            *b = *cpu.fetch.cursor++;
            --cpu.fetch.available;
            ++d.next_address;
            return true;
        }
        return cpu.FetchByte(d, b);
    }
};

template <class R>
bool ReadLe(R& r, int bytes, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        uint8_t b;
        if (!r.Byte(&b)) return false;
        v |= uint32_t(b) << (8 * i);
    }
    *value = v;
    return true;
}

// ModRM (already in d.modrm), SIB and displacement of a memory operand;
// computes the effective address from the given registers. scale_lone_base:
// the i386 rule for a SIB byte without an index (index 100b), where the scale
// applies to the base register; later families ignore that scale.
template <class R>
bool DecodeMemoryOperand(R& r, DecodedInstruction& d, const uint32_t* regs, bool scale_lone_base, uint8_t* penalty) {
    const uint8_t mod = d.modrm >> 6;
    const uint8_t rm = d.modrm & 7;
    bool ss_based = false;
    uint32_t ea;
    *penalty = 0;
    if (d.address_size == 2) {
        uint32_t disp = 0;
        if (mod == 0 && rm == 6) {
            if (!ReadLe(r, 2, &disp)) return false;
        } else if (mod == 1) {
            if (!ReadLe(r, 1, &disp)) return false;
            disp = uint32_t(int32_t(int8_t(disp)));
        } else if (mod == 2) {
            if (!ReadLe(r, 2, &disp)) return false;
            disp = uint32_t(int32_t(int16_t(disp)));
        }
        const uint32_t bx = regs[3] & 0xFFFF, bp = regs[5] & 0xFFFF, si = regs[6] & 0xFFFF, di = regs[7] & 0xFFFF;
        uint32_t base = 0;
        switch (rm) {
            case 0: base = bx + si; break;
            case 1: base = bx + di; break;
            case 2:
                base = bp + si;
                ss_based = true;
                break;
            case 3:
                base = bp + di;
                ss_based = true;
                break;
            case 4: base = si; break;
            case 5: base = di; break;
            case 6:
                if (mod != 0) {
                    base = bp;
                    ss_based = true;
                }
                break;
            default: base = bx; break;
        }
        if (rm <= 3) *penalty = 1;
        d.displacement = int32_t(disp);
        ea = (base + disp) & 0xFFFF;
    } else {
        uint8_t sib = 0;
        if (rm == 4) {
            if (!r.Byte(&sib)) return false;
            d.sib = sib;
            d.has_sib = 1;
        }
        const uint8_t sib_base = sib & 7;
        uint32_t disp = 0;
        if (mod == 2 || (mod == 0 && (rm == 5 || (rm == 4 && sib_base == 5)))) {
            if (!ReadLe(r, 4, &disp)) return false;
        } else if (mod == 1) {
            if (!ReadLe(r, 1, &disp)) return false;
            disp = uint32_t(int32_t(int8_t(disp)));
        }
        ea = disp;
        if (rm != 4) {
            if (!(mod == 0 && rm == 5)) {
                ea += regs[rm];
                ss_based = rm == 5;
            }
        } else {
            const uint8_t index = (sib >> 3) & 7;
            const uint8_t scale = sib >> 6;
            const bool has_base = !(mod == 0 && sib_base == 5);
            if (has_base) {
                ea += (index == 4 && scale_lone_base) ? regs[sib_base] << scale : regs[sib_base];
                ss_based = sib_base == 4 || sib_base == 5;
            }
            // Index 100b means no index register.
            if (index != 4) {
                ea += regs[index] << scale;
                if (has_base) *penalty = 1;
            }
        }
        d.displacement = int32_t(disp);
    }
    d.effective_address = ea;
    d.segment = d.segment_override != 0xFF ? d.segment_override : (ss_based ? SEG_SS : SEG_DS);
    return true;
}

// The immediates by the opcode's immediate kind; the two-part ones (far
// pointer, ENTER) put their second part in immediate2.
template <class R>
bool ReadImmediates(R& r, DecodedInstruction& d) {
    const uint8_t last = d.two_byte ? d.opcode2 : d.opcode;
    const InstructionProperties& p = kInstructionProperties[0][(d.two_byte ? 256 : 0) + last];
    if (p.immediate == ImmediateKind::kFarPointer || p.immediate == ImmediateKind::kWordByte) {
        const int first = p.immediate == ImmediateKind::kFarPointer ? d.operand_size : 2;
        const int second = p.immediate == ImmediateKind::kFarPointer ? 2 : 1;
        uint32_t part;
        if (!ReadLe(r, first, &d.immediate) || !ReadLe(r, second, &part)) return false;
        d.immediate2 = part;
        return true;
    }
    const uint32_t bytes = ImmediateLength(p, last, d.operand_size, d.address_size, d.reg);
    return bytes == 0 || ReadLe(r, int(bytes), &d.immediate);
}

}  // namespace

bool InstructionDecoder::HasModRm(bool two_byte, uint8_t opcode, bool is486, bool pentium) {
    return PropertiesOf(ProcessorClassOf(is486, pentium), two_byte, opcode).modrm;
}

bool InstructionDecoder::LockAccepted(const DecodedInstruction& in, bool is486, bool pentium) {
    const bool two_byte = in.two_byte != 0;
    return LockLegal(PropertiesOf(ProcessorClassOf(is486, pentium), two_byte, two_byte ? in.opcode2 : in.opcode),
                     in.memory_operand != 0, in.reg);
}

bool Cpu::IsLockAllowed(const DecodedInstruction& in) const {
    return InstructionDecoder::LockAccepted(in, is486, model_has_pentium);
}

bool InstructionDecoder::DecodeImmediates(Cpu& cpu, DecodedInstruction& in) {
    BufferReader r{cpu, in};
    return ReadImmediates(r, in);
}

bool InstructionDecoder::Decode(Cpu& cpu, DecodedInstruction& d, uint32_t address, bool default32) {
    d = DecodedInstruction();
    d.address = address;
    d.next_address = address;
    d.segment_override = 0xFF;
    BufferReader r{cpu, d};
    bool size_toggle = false, address_toggle = false;
    uint8_t b;
    for (;;) {
        if (!r.Byte(&b)) return false;
        switch (b) {
            case 0x26: d.segment_override = SEG_ES; break;
            case 0x2E: d.segment_override = SEG_CS; break;
            case 0x36: d.segment_override = SEG_SS; break;
            case 0x3E: d.segment_override = SEG_DS; break;
            case 0x64: d.segment_override = SEG_FS; break;
            case 0x65: d.segment_override = SEG_GS; break;
            case 0x66: size_toggle = true; break;
            case 0x67: address_toggle = true; break;
            case 0xF0: d.lock = 1; break;
            case 0xF2: d.repeat = 2; break;
            case 0xF3: d.repeat = 3; break;
            default: goto opcode;
        }
        ++d.prefix_count;
    }
opcode:
    d.opcode = b;
    d.operand_size = default32 == size_toggle ? 2 : 4;
    d.address_size = default32 == address_toggle ? 2 : 4;
    d.segment = d.segment_override != 0xFF ? d.segment_override : uint8_t(SEG_DS);
    uint8_t last = b;
    if (b == 0x0F) {
        d.two_byte = 1;
        if (!r.Byte(&d.opcode2)) return false;
        last = d.opcode2;
        // Moves to and from control, debug and test registers are always
        // register forms, whatever the mod field says.
        if (kInstructionProperties[0][256 + last].modrm_registers_only) {
            if (!r.Byte(&d.modrm)) return false;
            d.reg = (d.modrm >> 3) & 7;
            d.rm = d.modrm & 7;
            return true;
        }
    }
    if (HasModRm(d.two_byte, last, cpu.is486, cpu.model_has_pentium)) {
        if (!r.Byte(&d.modrm)) return false;
        d.reg = (d.modrm >> 3) & 7;
        d.rm = d.modrm & 7;
        d.memory_operand = d.modrm < 0xC0;
        if (d.memory_operand) {
            uint8_t penalty;
            if (!DecodeMemoryOperand(r, d, cpu.regs, !cpu.is486, &penalty)) return false;
        }
    }
    return ReadImmediates(r, d);
}

bool InstructionDecoder::DecodeForDisassembly(const Cpu& view, const uint8_t* bytes, uint32_t count, uint32_t address,
                                              bool default32, DisasmInstruction& out) {
    // The interpreter's decoder reads the bytes in hand through the
    // processor's decode source, which is put back before this returns;
    // nothing else of the processor is touched, so a const processor decodes.
    Cpu& cpu = const_cast<Cpu&>(view);
    const uint8_t* saved_source = cpu.decode_source;
    const uint32_t saved_length = cpu.decode_source_length, saved_position = cpu.decode_source_position;
    cpu.decode_source = bytes;
    cpu.decode_source_length = count;
    cpu.decode_source_position = 0;
    DecodedInstruction d;
    const bool ok = Decode(cpu, d, address, default32);
    cpu.decode_source = saved_source;
    cpu.decode_source_length = saved_length;
    cpu.decode_source_position = saved_position;
    if (!ok) return false;

    out = DisasmInstruction();
    out.address = d.address;
    out.next_address = d.next_address;
    out.length = uint8_t(d.next_address - d.address);
    std::memcpy(out.bytes, bytes, out.length <= 15 ? out.length : 15);
    out.opcode = d.opcode;
    out.opcode2 = d.two_byte ? d.opcode2 : 0;
    out.operand_size = d.operand_size;
    out.address_size = d.address_size;
    out.segment_override = d.segment_override;
    out.repeat = d.repeat;
    out.two_byte = d.two_byte;
    out.lock = d.lock;
    const uint8_t last = d.two_byte ? d.opcode2 : d.opcode;
    const uint32_t modrm_at = d.prefix_count + (d.two_byte ? 2u : 1u);
    const bool cr_move = d.two_byte && kInstructionProperties[0][256 + last].modrm_registers_only;
    out.has_modrm = modrm_at < count && (cr_move || HasModRm(d.two_byte, last, cpu.is486, cpu.model_has_pentium));
    if (out.has_modrm) {
        out.modrm = d.modrm;
        out.mod = d.modrm >> 6;
        out.reg = d.reg;
        out.rm = d.rm;
        out.segment = d.memory_operand ? d.segment : SEG_DS;
    }
    const InstructionProperties& props = kInstructionProperties[0][(d.two_byte ? 256 : 0) + last];
    if (ImmediateLength(props, last, d.operand_size, d.address_size, d.reg) != 0) out.immediate = d.immediate;
    if (props.immediate == ImmediateKind::kFarPointer || props.immediate == ImmediateKind::kWordByte)
        out.immediate2 = d.immediate2;
    if (d.memory_operand) {
        out.memory_operand = 1;
        out.effective_address = d.effective_address;
        out.displacement = d.displacement;
        out.has_sib = d.address_size == 4 && d.rm == 4;
        if (out.has_sib) {
            out.sib = d.sib;
            out.sib_scale = d.sib >> 6;
            out.sib_index = (d.sib >> 3) & 7;
            out.sib_base = d.sib & 7;
        }
    }
    out.lock_invalid = d.lock && !LockAccepted(d, cpu.is486, cpu.model_has_pentium);
    return true;
}

bool Cpu::FetchImmediates(DecodedInstruction& in) {
    FetchReader r{*this, in};
    return ReadImmediates(r, in);
}

bool Cpu::DecodeModRm(bool fetch_modrm, int immediate_kind) {
    DecodedInstruction& d = instr;
    FetchReader r{*this, d};
    if (fetch_modrm) {
        if (!r.Byte(&d.modrm)) return false;
        d.reg = (d.modrm >> 3) & 7;
        d.rm = d.modrm & 7;
        d.memory_operand = d.modrm < 0xC0;
        if (d.memory_operand) {
            if (!DecodeMemoryOperand(r, d, regs, !is486, &index_penalty)) return false;
        }
    }
    if (d.lock && !IsLockAllowed(d)) {
        if (!pending.pending) SetPendingException(VEC_UD, false, false, 0);
        return false;
    }
    switch (immediate_kind) {
        case 1: return ReadLe(r, 1, &d.immediate);
        case 2: return ReadLe(r, 2, &d.immediate);
        case 4: return ReadLe(r, 4, &d.immediate);
        case -3: return d.reg > 1 || ReadLe(r, 1, &d.immediate);
        case -4: return d.reg > 1 || ReadLe(r, d.operand_size, &d.immediate);
        default:
            if (immediate_kind < 0) return FetchImmediates(d);
            return true;
    }
}

// ---- Component count of the instruction at CS:EIP ----------------------

namespace {

// Prefix class of every byte, from the instruction property table: 0 not a
// prefix, 1 segment, LOCK or REP, 2 operand size, 3 address size. One load
// per byte instead of nine compares: a taken jump counts the components of
// its target on every execution.
struct PrefixClassTable {
    uint8_t t[256];
    constexpr PrefixClassTable() : t() {
        for (unsigned b = 0; b < 256; ++b) {
            const PrefixKind kind = kInstructionProperties[0][b].prefix_kind;
            t[b] = kind == PrefixKind::kNone          ? 0
                   : kind == PrefixKind::kOperandSize ? 2
                   : kind == PrefixKind::kAddressSize ? 3
                                                      : 1;
        }
    }
};
constexpr PrefixClassTable kPrefixClass;
static_assert(kPrefixClass.t[0x26] == 1 && kPrefixClass.t[0x65] == 1 && kPrefixClass.t[0xF3] == 1 &&
                  kPrefixClass.t[0x66] == 2 && kPrefixClass.t[0x67] == 3 && kPrefixClass.t[0x0F] == 0,
              "the prefix classes of the prefix bytes");

// Counts components over the bytes obtained; a cut-short instruction gives
// the count reached so far (and *whole, when given, stays 0; else it takes
// the instruction's length). Whether a two-byte opcode has a ModRM byte
// depends on the processor class (CMPXCHG, XADD, CMPXCHG8B).
uint32_t CountComponents(const uint8_t* b, uint32_t n, bool default32, const InstructionPropertyTable& table,
                         uint32_t* whole = nullptr) {
    if (n == 0) return 1;
    uint32_t i = 0, count = 0;
    bool size_toggle = false, address_toggle = false;
    while (i < n) {
        const uint8_t kind = kPrefixClass.t[b[i]];
        if (kind == 0) break;
        size_toggle |= kind == 2;
        address_toggle |= kind == 3;
        ++count;
        ++i;
    }
    if (i >= n) return count ? count : 1;
    const uint32_t osize = default32 == size_toggle ? 2 : 4;
    const uint32_t asize = default32 == address_toggle ? 2 : 4;
    bool two = false;
    uint8_t op = b[i++];
    ++count;
    if (op == 0x0F) {
        if (i >= n) return count;
        two = true;
        op = b[i++];
        ++count;
    }
    const InstructionProperties& props = table[(two ? 256 : 0) + op];
    uint8_t reg = 0;
    if (props.modrm) {
        if (i >= n) return count;
        const uint8_t modrm = b[i++];
        ++count;
        reg = (modrm >> 3) & 7;
        const uint8_t mod = modrm >> 6, rm = modrm & 7;
        uint32_t disp = 0;
        if (mod != 3) {
            if (asize == 2) {
                disp = (mod == 0 && rm == 6) ? 2 : mod == 1 ? 1 : mod == 2 ? 2 : 0;
            } else {
                uint8_t base = 0;
                if (rm == 4) {
                    if (i >= n) return count;
                    base = b[i++] & 7;
                    ++count;
                }
                disp = mod == 2 ? 4 : mod == 1 ? 1 : (mod == 0 && (rm == 5 || (rm == 4 && base == 5))) ? 4 : 0;
            }
        }
        if (disp) {
            if (i + disp > n) return count;
            i += disp;
            ++count;
        }
    }
    const uint32_t imm = ImmediateLength(props, op, osize, asize, reg);
    if (imm && i + imm <= n) ++count;
    if (whole && i + imm <= n) *whole = i + imm;
    return count;
}

// The common case of CountComponents with all 15 bytes at hand: a one-byte
// opcode whose immediate does not hang on the ModRM byte, after at most four
// prefixes. Then the count is a function of the prefixes, the opcode, the
// ModRM byte and the SIB base alone, read from tables.
struct PlainCountTables {
    // Per opcode: 0 when the short path does not apply, kPrefix for a prefix
    // byte, else bit 7 = ModRM follows and the low bits = the opcode plus its
    // immediate, if any.
    static constexpr uint8_t kPrefix = 0x40;
    uint8_t opcode[256];
    // Per ModRM byte: the ModRM byte, the SIB byte and the displacement, for
    // 16- and 32-bit addressing (a SIB with base 5 under mod 0 adds one more).
    uint8_t modrm16[256];
    uint8_t modrm32[256];
    PlainCountTables() : opcode(), modrm16(), modrm32() {
        constexpr uint32_t kImmediateKinds = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6);
        for (unsigned op = 0; op < 256; ++op) {
            const uint8_t attr = OpcodeAttributes[op];
            const uint8_t kind = attr & 0x0F;
            if (kPrefixClass.t[op] != 0) {
                opcode[op] = kPrefix;
                continue;
            }
            if (op == 0x0F || kind == 7) continue;
            const bool immediate = ((kImmediateKinds >> kind) & 1) || op == 0x9A || op == 0xEA || op == 0xC8;
            opcode[op] = uint8_t((attr & 0x80) | (1 + immediate));
        }
        for (unsigned m = 0; m < 256; ++m) {
            const unsigned mod = m >> 6, rm = m & 7;
            modrm16[m] = uint8_t(1 + (mod != 3 && (mod != 0 || rm == 6)));
            modrm32[m] = uint8_t(1 + (mod != 3 && rm == 4) + (mod == 1 || mod == 2 || (mod == 0 && rm == 5)));
        }
    }
};
const PlainCountTables kPlainCount;

// Prefixes (a boot sector puts 66 before every 32-bit operation) count one
// each, and address-size prefixes switch to the other ModRM table. Four of
// them and the longest plain instruction (11 bytes) still fit in the 15
// bytes, so nothing is cut short; a fifth takes the full count.
inline uint32_t CountPlainComponents(const uint8_t* b, bool default32) {
    uint8_t entry = kPlainCount.opcode[b[0]];
    uint32_t prefixes = 0;
    if (entry == PlainCountTables::kPrefix) {
        bool address_toggle = false;
        do {
            if (prefixes == 4) return 0;
            address_toggle |= kPrefixClass.t[b[prefixes]] == 3;  // a second 67 does not flip it back
            entry = kPlainCount.opcode[b[++prefixes]];
        } while (entry == PlainCountTables::kPrefix);
        if (address_toggle) default32 = !default32;
        b += prefixes;
    }
    if (entry == 0) return 0;
    uint32_t count = prefixes + (entry & 0x7F);
    if (entry & 0x80) {
        const uint8_t modrm = b[1];
        if (!default32) {
            count += kPlainCount.modrm16[modrm];
        } else {
            count += kPlainCount.modrm32[modrm];
            if ((modrm & 0xC7) == 0x04 && (b[2] & 7) == 5) ++count;
        }
    }
    return count;
}

// Everything but the plain instruction inside the fetch window, kept out of
// line so that the short path needs no stack frame.
const InstructionPropertyTable& TableOf(const Cpu& c) {
    return kInstructionProperties[unsigned(ProcessorClassOf(c.is486, c.model_has_pentium))];
}

__attribute__((noinline)) uint32_t CountComponentsAtEip(Cpu& c) {
    const CpuSegment& cs = c.seg[SEG_CS];
    const bool default32 = (cs.attributes & SEGA_BIG) != 0;
    const uint32_t eip = c.eip;
    const uint32_t off = eip - c.fetch.start;
    if (off < c.fetch.length && c.fetch.length - off >= 15)
        return CountComponents(c.fetch.base + off, 15, default32, TableOf(c));
    if ((cs.attributes & SEGA_PRESENT) && !(cs.attributes & SEGA_EXPAND_DOWN) && eip <= cs.limit) {
        const uint32_t linear = cs.base + eip;
        uint32_t physical = linear;
        bool ok = true;
        if (c.cr0 & CR0_PG) ok = c.PeekTranslate(linear, &physical);
        if (ok && c.host_read_pages) {
            const uint8_t* host = c.host_read_pages[physical >> 12];
            if (host) {
                uint64_t n = uint64_t(cs.limit) - eip + 1;
                if (4096 - (linear & 0xFFF) < n) n = 4096 - (linear & 0xFFF);
                const uint8_t* at = host + (physical & 0xFFF);
                if (n >= 15) {
                    // A transfer to another page (a call to a routine
                    // there, the return from it) lands outside the window.
                    if (const uint32_t count = CountPlainComponents(at, default32)) return count;
                    return CountComponents(at, 15, default32, TableOf(c));
                }
                // In a page's last bytes: an instruction whole in them
                // counts as it would with the bytes after it (a loop's head
                // there, jumped to from the next page, every pass) ...
                uint32_t whole = 0;
                const uint32_t here = CountComponents(at, uint32_t(n), default32, TableOf(c), &whole);
                if (whole) return here;
                // ... else those and the next page's first, the bytes the
                // slow path would peek one by one, when that page is RAM as
                // well and within the limit.
                const uint32_t next_linear = (linear | 0xFFF) + 1;
                uint32_t next_physical = next_linear;
                const uint64_t in_limit = uint64_t(cs.limit) - eip + 1;
                if (n == 4096 - (linear & 0xFFF) && in_limit > n &&
                    (!(c.cr0 & CR0_PG) || c.PeekTranslate(next_linear, &next_physical))) {
                    if (const uint8_t* next = c.host_read_pages[next_physical >> 12]) {
                        uint8_t bytes[15];
                        const uint32_t total = in_limit < 15 ? uint32_t(in_limit) : 15;
                        std::memcpy(bytes, at, size_t(n));
                        std::memcpy(bytes + n, next + (next_physical & 0xFFF), size_t(total - n));
                        return CountComponents(bytes, total, default32, TableOf(c));
                    }
                }
            }
        }
    }
    return c.NextInstructionComponentsSlow();
}

}  // namespace

uint32_t Cpu::NextInstructionComponents() {
    const uint32_t off = eip - fetch.start;
    if (off < fetch.length && fetch.length - off >= 15) {
        const bool default32 = (seg[SEG_CS].attributes & SEGA_BIG) != 0;
        if (const uint32_t count = CountPlainComponents(fetch.base + off, default32)) return count;
    }
    return CountComponentsAtEip(*this);
}

uint32_t Cpu::NextInstructionComponentsSlow() {
    const CpuSegment& cs = seg[SEG_CS];
    const bool default32 = (cs.attributes & SEGA_BIG) != 0;
    uint8_t bytes[15];
    uint32_t n = 0;
    for (; n < 15; ++n) {
        const uint32_t at = eip + n;
        if (!cs.ContainsOffset(at)) break;
        if (!PeekLinear(cs.base + at, &bytes[n])) break;
    }
    return CountComponents(bytes, n, default32, TableOf(*this));
}
