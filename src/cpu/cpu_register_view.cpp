// The debugger's register view, its register file and register lookup by
// name.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"

namespace {

// Compares without regard to ASCII case. Both names must end together, so "eax" matches "EAX" but
// "EA" does not.
bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return *a == 0 && *b == 0;
}

}  // namespace

// Copies the CpuRegisters part of the processor in one assignment, then the two values that are
// held outside it.
CpuRegisterFile CpuRegisterFile::From(const Cpu& c) {
    CpuRegisterFile r;
    static_cast<CpuRegisters&>(r) = c;
    r.halted = c.halted;
    r.string_resume = c.rep.pending;
    return r;
}

// The reverse of From. It must cover the same fields, or an edit to one of them would be lost.
void CpuRegisterFile::ApplyTo(Cpu& c) const {
    static_cast<CpuRegisters&>(c) = *this;
    c.halted = halted;
    c.rep.pending = string_resume;
}

// regs follows the x86 encoding order EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, which is why EBX
// comes from index 3 and ESP from index 4.
RegisterView RegisterView::Of(const CpuRegisters& r) {
    RegisterView v;
    v.eax = r.regs[0];
    v.ebx = r.regs[3];
    v.ecx = r.regs[1];
    v.edx = r.regs[2];
    v.esi = r.regs[6];
    v.edi = r.regs[7];
    v.ebp = r.regs[5];
    v.esp = r.regs[4];
    v.eip = r.eip;
    v.eflags = r.eflags;
    v.cr0 = r.cr0;
    v.cr2 = r.cr2;
    v.cr3 = r.cr3;
    for (int i = 0; i < 6; ++i) {
        v.segments[i].selector = r.seg[i].selector;
        v.segments[i].base = r.seg[i].base;
        v.segments[i].limit = r.seg[i].limit;
        v.segments[i].attributes = r.seg[i].attributes;
        v.segments[i].privilege = r.seg[i].dpl;
        v.segments[i].present = (r.seg[i].attributes & SEGA_PRESENT) ? 1 : 0;
    }
    return v;
}

void Cpu::UpdateRegisterView() { register_view = RegisterView::Of(*this); }

// Refreshes register_view before looking at the name, so the view is current even when the lookup
// fails. Names that are not in the wide table go on to FindRegister16.
bool Cpu::FindRegister(const char* name, uint32_t* value) {
    UpdateRegisterView();
    if (name == nullptr || *name == 0) return false;
    const RegisterView& v = register_view;
    const struct {
        const char* name;
        uint32_t value;
    } wide[] = {{"EAX", v.eax}, {"EBX", v.ebx}, {"ECX", v.ecx}, {"EDX", v.edx}, {"ESI", v.esi},
                {"EDI", v.edi}, {"EBP", v.ebp}, {"ESP", v.esp}, {"EIP", v.eip}, {"EFLAGS", v.eflags},
                {"CR0", v.cr0}, {"CR2", v.cr2}, {"CR3", v.cr3}};
    for (const auto& r : wide)
        if (SameName(name, r.name)) {
            *value = r.value;
            return true;
        }
    return FindRegister16(name, value);
}

// Reads the live registers, not the view. On an empty or unknown name it returns false and leaves
// *value unchanged.
bool Cpu::FindRegister16(const char* name, uint32_t* value) {
    if (name == nullptr || *name == 0) return false;
    static const char* const k16[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
    static const char* const k8[8] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
    for (int i = 0; i < 8; ++i) {
        if (SameName(name, k16[i])) {
            *value = regs[i] & 0xFFFF;
            return true;
        }
        // Entries 4-7 are the high bytes of the first four registers: AH is i = 4 and takes bits
        // 8-15 of regs[0].
        if (SameName(name, k8[i])) {
            *value = i < 4 ? regs[i] & 0xFF : (regs[i - 4] >> 8) & 0xFF;
            return true;
        }
    }
    // The names must stay in the index order of seg, since the position found is used directly as
    // the index.
    static const char* const kSegments[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    for (int i = 0; i < 6; ++i)
        if (SameName(name, kSegments[i])) {
            *value = seg[i].selector;
            return true;
        }
    if (SameName(name, "IP")) {
        *value = eip & 0xFFFF;
        return true;
    }
    if (SameName(name, "FLAGS")) {
        *value = eflags & 0xFFFF;
        return true;
    }
    return false;
}
