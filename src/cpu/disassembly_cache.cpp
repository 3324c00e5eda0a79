// The decoded-instruction cache: records by linear address, kept in step with
// memory as code runs, with SUB_/LOC_ labels counted by their references.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/disassembler.h"
#include "cpu/instruction_decoder.h"
#include "bus/memory_bus.h"

namespace {

// One byte at a linear address, side-effect free; false when it cannot be
// translated or read.
bool PeekCodeByte(const Cpu& cpu, uint32_t linear, uint8_t* out) {
    // Without paging the linear address is already the physical one. A failed translation or an
    // absent bus counts as unreadable, so callers treat the bytes as unknown.
    uint32_t physical = linear;
    if (cpu.Paging() && !cpu.PeekTranslate(linear, &physical)) return false;
    return cpu.memory_bus && cpu.memory_bus->PeekByte(physical, out);
}

// Checks the conditions the bytes were decoded under, not the bytes themselves. Code size matters
// because the same bytes can split differently: B8 takes a two-byte immediate in 16-bit code and a
// four-byte one in 32-bit code. Label holders, with length 0, never match.
bool RecordMatchesSegment(const Cpu& cpu, const DisasmRecord& r, const CpuSegment& segment) {
    return r.length > 0 && r.selector == segment.selector && r.mode == cpu.mode &&
           r.code32 == ((segment.attributes & SEGA_BIG) ? 1 : 0);
}

}  // namespace

// Created on first use, so callers always get a store even when nothing has been decoded yet.
DisasmCacheStore& Disassembler::Store(const Cpu& cpu) {
    if (!cpu.debug_state.disasm_store) cpu.debug_state.disasm_store = new DisasmCacheStore();
    return *cpu.debug_state.disasm_store;
}

// The top 20 bits of the address pick a page and the low 12 bits an entry: 0x00401234 is entry
// 0x234 of page 0x401. This avoids a map search for each executed instruction.
DisasmRecord* Disassembler::FindRecord(const Cpu& cpu, uint32_t linear) {
    void** top = cpu.debug_state.disasm_pages;
    if (!top) return nullptr;
    auto** page = static_cast<DisasmRecord**>(top[linear >> 12]);
    return page ? page[linear & 0xFFF] : nullptr;
}

// Must be called whenever a map record is made or erased, since the index holds raw pointers into
// the map. Passing null removes an entry.
void Disassembler::IndexRecord(const Cpu& cpu, uint32_t linear, DisasmRecord* record) {
    void**& top = cpu.debug_state.disasm_pages;
    if (!top) {
        top = static_cast<void**>(std::calloc(size_t(1) << 20, sizeof(void*)));
        if (!top) return;
    }
    void*& page = top[linear >> 12];
    if (!page) {
        // Clearing an entry in a page that was never allocated needs no work, so no page is made
        // for it.
        if (!record) return;
        page = std::calloc(4096, sizeof(DisasmRecord*));
        if (!page) return;
        cpu.debug_state.disasm_page_slots.push_back(linear >> 12);
    }
    static_cast<DisasmRecord**>(page)[linear & 0xFFF] = record;
}

// A new record has length 0 and no text, so it only holds a label until DecodeCached fills it in.
// An existing record is returned unchanged, keeping the selector and offset it already has.
DisasmRecord* Disassembler::GetOrCreateRecord(const Cpu& cpu, uint32_t linear, uint16_t selector, uint32_t offset) {
    DisasmCacheStore& store = Store(cpu);
    auto it = store.records.find(linear);
    if (it != store.records.end()) return &it->second;
    ++store.change_counter;
    DisasmRecord& r = store.records[linear];
    r.selector = selector;
    r.offset = offset;
    r.linear = linear;
    IndexRecord(cpu, linear, &r);
    return &r;
}

// An existing label is kept, except that a call turns a jump label into a subroutine label:
// LOC_00001234 becomes SUB_00001234. The change counter is not moved here; DecodeCached has
// already moved it before calling.
bool Disassembler::MakeAutoLabel(DisasmRecord* record, bool is_call) {
    if (record->label[0] && !(is_call && !std::strncmp(record->label, "LOC_", 4))) return false;
    std::snprintf(record->label, sizeof(record->label), "%s_%08X", is_call ? "SUB" : "LOC", record->linear);
    return true;
}

// Undoes the one reference a decoded branch holds on its target. It has to run before the branch's
// own record is overwritten or erased, because the target address and the call or jump kind are
// read from it. It may erase the target's record, so pointers to label holders may dangle
// afterwards.
void Disassembler::ReleaseBranchTarget(const Cpu& cpu, DisasmRecord* record) {
    if (!record->holds_reference) return;
    // Cleared first, so a second release of the same record cannot lower the count twice.
    record->holds_reference = 0;
    DisasmCacheStore& store = Store(cpu);
    auto it = store.records.find(record->target_linear);
    if (it == store.records.end()) return;
    DisasmRecord& target = it->second;
    int32_t& count = record->is_call ? target.incoming_calls : target.incoming_jumps;
    if (count > 0) --count;
    // A pinned target keeps its label and record even when its counts reach zero.
    if (target.pinned) return;
    ++store.change_counter;
    if (target.incoming_calls > 0) return;
    // With no references left the label goes, so a name that must outlast its references has to be
    // pinned. The record itself is erased only if it holds no decoded instruction.
    if (target.incoming_jumps == 0) {
        target.label[0] = 0;
        if (target.length == 0 && target.text[0] == 0) {
            IndexRecord(cpu, it->first, nullptr);
            store.records.erase(it);
        }
        return;
    }
    // Only jumps remain, so a subroutine label goes back to a jump label at the same address.
    if (!std::strncmp(target.label, "SUB_", 4))
        std::snprintf(target.label, sizeof(target.label), "LOC_%08X", target.linear);
}

bool Disassembler::RecordMatchesMemory(const Cpu& cpu, const DisasmRecord& r, const CpuSegment& segment) {
    if (!RecordMatchesSegment(cpu, r, segment) || !(segment.attributes & SEGA_PRESENT)) return false;
    // Compares the last byte, not the end, with the inclusive limit, in 64 bits so the sum cannot
    // wrap. With limit 0xFFFF, a two-byte instruction at 0xFFFF ends at 0x10000 and is refused.
    if (uint64_t(r.offset) + uint64_t(r.length) - 1 > segment.limit) return false;
    for (int i = 0; i < r.length; ++i) {
        uint8_t b;
        if (!PeekCodeByte(cpu, r.linear + uint32_t(i), &b) || b != r.bytes[i]) return false;
    }
    return true;
}

DisasmRecord* Disassembler::DecodeCached(const Cpu& cpu, const CpuSegment& segment, uint32_t offset) {
    DisasmCacheStore& store = Store(cpu);
    const uint32_t linear = segment.base + offset;
    DisasmRecord* existing = FindRecord(cpu, linear);
    if (existing && existing->offset == offset && RecordMatchesMemory(cpu, *existing, segment)) return existing;
    ++store.change_counter;
    DisasmRecord fresh;
    // Decoding goes into a local record, so the old entry stays intact until the result is known.
    // On failure an existing entry gives up its branch reference and its text but keeps its label
    // and counts, because other branches may still point to it.
    if (!DecodeInstruction(cpu, segment, offset, &fresh)) {
        if (existing) {
            ReleaseBranchTarget(cpu, existing);
            existing->text[0] = 0;
            existing->length = 0;
        }
        return nullptr;
    }
    // Decoded records never overlap: an older instruction whose bytes reach
    // into this one loses its decode (a labelled one stays as a label holder).
    const uint32_t from = linear >= 14 ? linear - 14 : 0;
    // Instructions are at most 15 bytes long, so starts can lie only from 14 bytes before to 14
    // bytes after this one: 28 addresses, which fit in the array.
    uint32_t overlapping[32];
    int overlaps = 0;
    // Catches both older instructions reaching into this one and those starting inside it. For a
    // new instruction at 0x1000 the scan starts at 0xFF2; a five-byte record at 0xFFE ends at
    // 0x1003 and is dropped, a two-byte one there ends at 0x1000 and stays.
    for (auto it = store.records.lower_bound(from);
         it != store.records.end() && uint64_t(it->first) < uint64_t(linear) + uint64_t(fresh.length); ++it) {
        const DisasmRecord& other = it->second;
        if (it->first != linear && other.length > 0 &&
            uint64_t(it->first) + uint64_t(other.length) > uint64_t(linear) && overlaps < 32)
            overlapping[overlaps++] = it->first;
    }
    // Releasing a reference may erase records, so each one is looked up again.
    for (int i = 0; i < overlaps; ++i) {
        auto it = store.records.find(overlapping[i]);
        if (it == store.records.end()) continue;
        DisasmRecord& other = it->second;
        ReleaseBranchTarget(cpu, &other);
        if (other.label[0]) {
            other.text[0] = 0;
            other.length = 0;
        } else {
            // The index entry is cleared before the erase, or FindRecord would return a pointer to
            // a freed record.
            IndexRecord(cpu, it->first, nullptr);
            store.records.erase(it);
        }
    }
    DisasmRecord& entry = store.records[linear];
    IndexRecord(cpu, linear, &entry);
    // Released before the copy below, so an instruction that branches to itself carries over
    // counts without its old reference.
    ReleaseBranchTarget(cpu, &entry);
    DisasmRecord kept = entry;
    entry = fresh;
    // The fresh record has empty labelling fields, so the label, counts and pin of the address are
    // put back. They belong to the branches pointing here, not to the instruction that was
    // replaced.
    std::memcpy(entry.label, kept.label, sizeof(entry.label));
    entry.incoming_jumps = kept.incoming_jumps;
    entry.incoming_calls = kept.incoming_calls;
    entry.pinned = kept.pinned;
    // This is the x86 reset vector. The pin keeps the name when no branch refers to it.
    if (linear == 0xFFFFFFF0u && !entry.label[0]) {
        std::snprintf(entry.label, sizeof(entry.label), "RESET");
        entry.pinned = 1;
    }
    if (entry.is_branch && entry.has_target) {
        // May insert into the map, but std::map keeps references to its other elements valid, so
        // entry can still be used afterwards.
        DisasmRecord* target = GetOrCreateRecord(cpu, entry.target_linear, entry.target_selector, entry.target_offset);
        if (entry.is_call)
            ++target->incoming_calls;
        else
            ++target->incoming_jumps;
        entry.holds_reference = 1;
        MakeAutoLabel(target, entry.is_call);
    }
    return &entry;
}

void Disassembler::RefreshRecord(const Cpu& cpu, uint32_t linear) {
    DisasmRecord* r = FindRecord(cpu, linear);
    if (!r || !r->stale) return;
    r->stale = 0;
    DisasmInstruction d;
    if (!InstructionDecoder::DecodeForDisassembly(cpu, r->bytes, uint32_t(r->length), r->offset, r->code32 != 0, d))
        return;
    // Subtracting the offset from the linear address gives back the segment base: linear 0x12345
    // with offset 0x2345 yields 0x10000.
    FormatRecord(cpu, d, r, linear - r->offset);
}

// Keeps the record in step with the instruction at this address, cheapest case first: unchanged
// bytes return at once, some patches are copied in and marked stale, and everything else goes to
// DecodeCached.
void Disassembler::OnExecute(const Cpu& cpu, const CpuSegment& cs, uint32_t offset) {
    const uint32_t linear = cs.base + offset;
    DisasmRecord* r = FindRecord(cpu, linear);
    if (r && r->offset == offset && RecordMatchesSegment(cpu, *r, cs)) {
        uint8_t now[15];
        bool readable = true;
        for (int i = 0; i < r->length && readable; ++i) readable = PeekCodeByte(cpu, linear + uint32_t(i), &now[i]);
        if (readable) {
            if (!std::memcmp(now, r->bytes, size_t(r->length))) return;
            // Patched operands of an ordinary instruction are taken in place
            // and formatted again only when someone reads the record; branches
            // are always decoded again so their labels follow.
            if (!r->is_branch && !r->is_call && !r->is_return) {
                const int n = r->opcode_length;
                if (!std::memcmp(now, r->bytes, size_t(n))) {
                    std::memcpy(r->bytes, now, size_t(r->length));
                    r->stale = 1;
                    return;
                }
                const uint8_t old_modrm = r->bytes[n - 1], new_modrm = now[n - 1];
                // Accepts a patch that changes only the register number in the low three bits of
                // ModRM. 89 C8 becoming 89 CB qualifies, since both ModRM bytes give C8 under the
                // mask. The reg field must stay the same because in group opcodes it selects the
                // operation.
                if (n >= 1 && !std::memcmp(now, r->bytes, size_t(n - 1)) && (new_modrm >> 6) == 3 &&
                    (new_modrm & 0xF8) == (old_modrm & 0xF8)) {
                    DisasmInstruction d;
                    if (InstructionDecoder::DecodeForDisassembly(cpu, now, uint32_t(r->length), offset, r->code32 != 0,
                                                                 d) &&
                        d.length == r->length && d.has_modrm) {
                        int prefixes = 0;
                        while (prefixes < r->length &&
                               (now[prefixes] == 0x26 || now[prefixes] == 0x2E || now[prefixes] == 0x36 ||
                                now[prefixes] == 0x3E || now[prefixes] == 0x64 || now[prefixes] == 0x65 ||
                                now[prefixes] == 0x66 || now[prefixes] == 0x67 || now[prefixes] == 0xF0 ||
                                now[prefixes] == 0xF2 || now[prefixes] == 0xF3))
                            ++prefixes;
                        // Confirms that the changed byte really is ModRM by counting what precedes
                        // it: prefixes, one opcode byte and one more for two-byte opcodes. For 89
                        // CB that is 0 + 1 + 0, equal to n - 1 with n = 2.
                        if (prefixes + 1 + (d.two_byte ? 1 : 0) == n - 1) {
                            std::memcpy(r->bytes, now, size_t(r->length));
                            r->stale = 1;
                            return;
                        }
                    }
                }
            }
        } else if (RecordMatchesMemory(cpu, *r, cs)) {
            return;
        }
    }
    DecodeCached(cpu, cs, offset);
}

// Decodes along the straight path and, at each branch, first follows the target with half the
// count. Starting from 32, the deeper levels get 16, 8 and 4, and the fourth level down is
// refused. Depth 0 is bounded by its count alone; all deeper levels share one budget, so loops in
// the code cannot make the walk run on.
void Disassembler::DecodeAhead(const Cpu& cpu, const CpuSegment& segment, uint32_t offset, int count, int depth,
                               int* budget) {
    if (count <= 0 || depth > 3) return;
    for (int i = 0; i < count; ++i) {
        if (depth >= 1) {
            if (*budget <= 0) return;
            --*budget;
        }
        DisasmRecord* r = DecodeCached(cpu, segment, offset);
        if (!r || r->length == 0) return;
        // Copy what the walk needs: decoding the target may move other records.
        const DisasmRecord here = *r;
        // A near branch to itself is not followed, as its target has just been decoded.
        if (here.is_branch && here.has_target && (here.is_far || here.target_offset != offset)) {
            if (!here.is_far) {
                DecodeAhead(cpu, segment, here.target_offset, count / 2, depth + 1, budget);
            } else if (cpu.mode != CPU_MODE_PROTECTED && segment.selector == cpu.seg[SEG_CS].selector &&
                       offset == cpu.eip) {
                // Outside protected mode the base follows from the selector alone, so 0xF000 gives
                // 0xF0000 without a descriptor. Far targets are followed only from the instruction
                // at the current CS:EIP. Real mode keeps the present segment's limit and
                // attributes, while V86 sets its fixed ones.
                CpuSegment far = segment;
                far.selector = here.target_selector;
                far.base = uint32_t(here.target_selector) * 16;
                if (cpu.mode == CPU_MODE_V86) {
                    far.limit = 0xFFFF;
                    far.attributes = SEGA_PRESENT | SEGA_CODE | SEGA_READABLE;
                    far.dpl = 3;
                }
                DecodeAhead(cpu, far, here.target_offset, count / 2, depth + 1, budget);
            }
        }
        // After an instruction that ends the flow, the next bytes need not be code, so the walk
        // stops instead of decoding them.
        if (here.ends_flow) return;
        offset += uint32_t(here.length);
    }
}

void Disassembler::DecodeAheadFromPc(const Cpu& cpu, int count) {
    // The budget equals the count, so the walk makes at most twice that many decodes: count on the
    // main path and count over all branch targets.
    int budget = count;
    DecodeAhead(cpu, cpu.seg[SEG_CS], cpu.eip, count, 0, &budget);
}

// The records and the index must go together, since the index points into the map. The counter
// moves as well, so anything relying on an unchanged counter notices that its labels are gone.
void Disassembler::ClearCache(const Cpu& cpu) {
    DisasmCacheStore& store = Store(cpu);
    store.records.clear();
    ++store.change_counter;
    cpu.ClearDisassemblyIndex();
}
