#include "cpu/dynarec/dynarec_io.h"

#include <cstring>

#include "cpu/dynarec/dynarec_interpreted.h"
#include "cpu/interp/interp.h"

using namespace interp;

namespace {

bool IsPortOpcode(uint8_t op) { return (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF); }
// The DX forms have bit 3 set; the others carry the port as a byte.
bool ByDx(uint8_t op) { return (op & 0x08) != 0; }

constexpr unsigned kPortShift = 16;
constexpr unsigned kOpcodeShift = 24;

}  // namespace

bool IsBlockPortForm(const DecodedInstruction& d, uint32_t length) {
    // Without prefixes: the opcode byte and, for the immediate forms, the port.
    return !d.two_byte && !d.lock && IsPortOpcode(d.opcode) && length == (ByDx(d.opcode) ? 1u : 2u);
}

uint32_t PortFormBits(const DecodedInstruction& d) {
    return (uint32_t(d.opcode) << kOpcodeShift) | ((ByDx(d.opcode) ? 0u : d.immediate & 0xFF) << kPortShift);
}

bool RunPortForm(Cpu& c, const DecodeCacheEntry& e, uint32_t at) {
    const uint8_t op = uint8_t(e.immediate >> kOpcodeShift);
    const bool by_dx = ByDx(op);
    FetchedRecord(c, op, at);
    if (PutOffPortInstruction(c)) return true;
    // The port byte, as the interpreter decodes it after that rule.
    if (!by_dx) {
        c.instr.immediate = (e.immediate >> kPortShift) & 0xFF;
        c.instr.next_address = at + 2;
    }
    return RunPortInstruction(c);
}
