// The entries of the run loops' decoded-instruction cache and what their
// handlers return.
#pragma once

#include <cstdint>

class Cpu;
struct DecodeCacheEntry;

// What a cached instruction did: the EIP after it, its handler cycle count
// (0: it could not run here and changed nothing; the ordinary path takes
// it) and the new EFLAGS. Two whole 64-bit fields, built with shifts: they
// come back in two host registers, where three 32-bit fields would be put
// together in memory and read back at a stall.
struct CachedStep {
    uint64_t next_and_cycles;  // next EIP | cycles << 32
    uint64_t eflags;
    uint32_t Next() const { return uint32_t(next_and_cycles); }
    uint32_t Cycles() const { return uint32_t(next_and_cycles >> 32); }
};
inline CachedStep MakeCachedStep(uint32_t next, uint32_t cycles, uint32_t eflags) {
    return {uint64_t(next) | (uint64_t(cycles) << 32), eflags};
}
// Runs the cached instruction that starts at EIP at with EFLAGS flags. The
// run loop keeps EIP and EFLAGS in registers over a stretch of cached
// instructions and stores them when it ends; the handler reads neither
// field. A jump may note its target's component count in the entry.
using CachedHandler = CachedStep (*)(Cpu& cpu, DecodeCacheEntry& entry, uint32_t at, uint32_t flags);
constexpr uint64_t kDecodeKeyPentium = 1ull << 40;
inline uint64_t DecodeCacheKey(uint32_t linear, uint8_t default_size) {
    return linear | (uint64_t(default_size) << 32);
}

// One instruction of the run loops' decoded-instruction cache: a hot form
// (two-operand ALU, group 1, INC/DEC register, MOV, short jumps) decoded
// once and run by a handler specialised for it. An entry is used only while
// the instruction's bytes in the fetch window still equal the bytes it was
// decoded from, so code that rewrites itself is always seen. A derived
// cache: never saved, and every miss takes the ordinary dispatch.
struct alignas(64) DecodeCacheEntry {
    // DecodeCacheKey of the first byte's linear address (CS base + EIP) and
    // the code segment's default size, with kDecodeKeyPentium once the
    // Pentium facts below are filled in; 0 for an empty entry.
    uint64_t key = 0;
    uint64_t bytes = 0;      // the instruction's bytes, zero past its length
    uint64_t byte_mask = 0;  // 0xFF for every byte of the instruction
    CachedHandler run = nullptr;
    uint32_t displacement = 0;  // memory displacement, or the jump displacement
    uint32_t immediate = 0;
    uint32_t base_mask = 0;     // all ones when the address has a base register
    uint32_t index_mask = 0;    // all ones when it has an index register
    uint32_t address_mask = 0;  // 0xFFFF or all ones (the jump target mask for jumps)
    // Pentium pairing facts of the instruction (valid with kDecodeKeyPentium).
    uint32_t pairing_value = 0;
    uint32_t used_mask = 0;
    uint8_t length = 0;
    uint8_t reg = 0;
    uint8_t rm = 0;
    uint8_t segment = 0;
    uint8_t base_reg = 0;
    uint8_t index_reg = 0;
    uint8_t scale = 0;
    uint8_t cycles = 0;          // handler cycle count (not-taken count for jumps)
    uint8_t pentium_branch = 0;  // 1 conditional branch, 2 with a backward displacement
    uint8_t pentium_cycles = 0;
    uint8_t pair_address_mask = 0;
    uint8_t written_mask = 0;
    uint8_t written_pair = 0;
    uint8_t memory_accesses = 0;
    uint8_t prefix_cycles = 0;
    // Jumps: the component count of the instruction at the target, valid
    // while the 16 bytes there equal target_bytes (0: not known).
    uint8_t target_components = 0;
    // The prefixes the timing models count (segment, 66, 67 before the opcode).
    uint8_t timing_prefixes = 0;
    // The form the fully timed stretch runs in line (DecodeStretchForm; 0:
    // it calls run).
    uint8_t stretch_form = 0;
    uint64_t target_bytes[2] = {0, 0};
    // The last pairing worked out for this instruction: for the previous
    // pairing record pair_in and interlock mask interlock_in, the new record
    // pair_out (with the paired bit), the new interlock mask and the cycles
    // of the pairing charge and the interlock.
    uint8_t pair_known = 0;
    uint8_t interlock_in = 0;
    uint8_t interlock_out = 0;
    uint16_t pair_charge = 0;
    uint32_t pair_in = 0;
    uint32_t pair_out = 0;
    // The decoder's block of the instruction (DecodedInstruction from
    // `operand_size` on): the 386 and 486 loops hand it back to the ordinary
    // timing models, which key their per-instruction facts on it.
    uint64_t decoded[2] = {0, 0};
};

static_assert(sizeof(DecodeCacheEntry) == 128, "an entry is two host cache lines, indexed by a shift");
// Slots of the decoded-instruction cache (direct-mapped by DecodeCacheSlot).
// A DOS call's path through the kernel, the XMS driver and the firmware's
// disk routine runs thousands of distinct instructions outside blocks
// between two visits of the same one; with 4096 slots they pushed each
// other out (an entry is made on the second sighting in its slot), and
// about half the instructions the loop took one by one there went through
// the full decode on every visit.
constexpr uint32_t kDecodeCacheSize = 8192;
