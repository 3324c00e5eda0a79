// Near control transfers and stack forms that compiled blocks run through
// routines of their own: Jcc and JMP with a 16/32-bit displacement, LOOP,
// LOOPE, LOOPNE and JCXZ/JECXZ (with operand and address size prefixes),
// RET imm16, CALL and JMP through a register or memory, LEAVE, ENTER
// without nesting, PUSHA, POPA, PUSH of a segment register, XLAT and BSWAP
// (486 and later). Each routine does what
// the interpreter's handler does, with its cycle count, or nothing at all
// when the instruction would fault or needs the slow memory path: the block
// is then left before it and the ordinary dispatch runs it with its
// exception. For the timing models they are ordinary forms (the run loops
// never hold them in the decoded-instruction cache): the block charges them
// as the ordinary dispatch leaves them.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_decode_cache.h"

// The prefixes the timing models count (segment, 66, 67), at most three,
// before an opcode at p: what they make of the decoder's defaults (the
// first eight bytes of its block, d) and how many there are.
uint32_t TakePrefixes(const uint8_t* p, uint8_t default_size, uint8_t* d);

// The longest instruction form a block decodes itself: three prefixes, two
// opcode bytes, ModRM, SIB, a 32-bit displacement and immediate.
constexpr uint32_t kLongestForm = 15;

// The start of a form a block decodes itself: the bytes the window holds
// at code, up to the longest form's (zeros past them), the decoder's
// defaults with the prefixes applied, how many prefixes there are, the
// opcode (and the second byte after 0F) and where the ModRM byte would be.

struct FormHead {
    uint8_t p[24] = {};
    uint8_t d[16] = {};
    uint32_t prefixes = 0;
    uint8_t op = 0;
    uint8_t op2 = 0;
    uint32_t modrm_at = 0;
};
// The head of the form at code, of which available bytes (at least eight)
// are the guest's: up to an instruction's longest, zeros after them.
FormHead ReadFormHead(const Cpu& cpu, const uint8_t* code, uint32_t available);

// Decodes the form at code (available bytes of the fetch window, at least
// eight; a form longer than those is declined) into e: false when it is
// none of the forms above. The entry's run is the routine.
bool ControlForm(const Cpu& cpu, const uint8_t* code, uint32_t available, DecodeCacheEntry& e);

// CALL and JMP through a register or memory (FF /2, FF /4), whose ModRM
// operand the block decoder's own forms decode: an entry of theirs for FF
// gets its routine here (an entry of another opcode is left alone).
void AdoptIndirectTransfer(DecodeCacheEntry& e);

// Whether e was filled by ControlForm or adopted above.
bool IsControlForm(const DecodeCacheEntry& e);
// Whether e is one adopted above (its reg field tells CALL from JMP).
bool IsIndirectTransfer(const DecodeCacheEntry& e);

// Whether e is a near transfer whose target only its run tells (RET with
// or without a count, CALL and JMP through a register or memory), whatever
// translated it. Far ones (RETF, IRET, through a far pointer) run through
// the interpreter's routines and leave through the plain exits: measured
// on 16-bit code with far calls, looking their targets up first cost more
// than it saved.
bool TransferTargetComputed(const DecodeCacheEntry& e);

// A control transfer among those forms: the block may be left after it at
// another EIP (a conditional one goes on in the block when not taken).
bool IsControlTransfer(const DecodeCacheEntry& e);

// A transfer after which the block may go on at its own start without
// checking its bytes again: one that writes no memory (not CALL).
bool ControlFormMayLoop(const DecodeCacheEntry& e);

// Whether the block must end after e, at `start` (the block's first EIP):
// an unconditional transfer always does (its target is reached through the
// run loop's block lookup), a conditional one when it may loop back to the
// block's start, RET and the indirect transfers always (the target is only
// known when they run: the run loop's block lookup finds the successor),
// and the forms that store to the stack through their routines (PUSH Sreg
// with a 32-bit operand, PUSHA, ENTER: a store may land in the block's own
// bytes).
bool ControlFormEndsBlock(const DecodeCacheEntry& e, uint32_t at, uint32_t start);

// Whether e is PUSH Sreg with a 16-bit operand, which blocks emit in line
// as a push of the selector's word (the fast stack path or a leave before
// it, the block's bytes compared after it); *index: the segment register.
bool ControlFormPushesSelector(const DecodeCacheEntry& e, unsigned* index);

// Whether the relative transfer at `at` may go back to start (the block
// then loops inside compiled code while the run's cycles last).
bool ControlFormLoopsTo(const DecodeCacheEntry& e, uint32_t at, uint32_t start);

// The 16 bytes of code at target as the count of its components reads
// them: in the fetch window, or (a call or return to another page) in the
// RAM page they lie in when paging is off and they are all inside CS's
// limit, that page or it and the next where the host holds the two one
// after the other (a loop whose head is in a page's last bytes, jumped to
// from the next page every pass); null elsewhere.
inline const uint8_t* TargetBytes(const Cpu& c, uint32_t target) {
    const uint32_t off = target - c.fetch.start;
    if (uint64_t(off) + 16 <= c.fetch.length) return c.fetch.base + off;
    const CpuSegment& cs = c.seg[SEG_CS];
    if ((c.cr0 & CR0_PG) || !c.host_read_pages || !(cs.attributes & SEGA_PRESENT) ||
        (cs.attributes & SEGA_EXPAND_DOWN) || uint64_t(target) + 15 > cs.limit)
        return nullptr;
    const uint32_t linear = cs.base + target;
    const uint8_t* page = c.host_read_pages[linear >> 12];
    if (!page) return nullptr;
    if ((linear & 0xFFF) > 4096 - 16 &&
        ((linear >> 12) == 0xFFFFF || c.host_read_pages[(linear >> 12) + 1] != page + 4096))
        return nullptr;
    return page + (linear & 0xFFF);
}

// The component count of the instruction at target, EIP (what the timing
// models read after a transfer there), kept in the transfer's entry e with
// the 16 bytes at target: counted afresh only when those bytes are neither
// the ones it was counted from nor ones the recompiler's table of targets
// holds the count of.
uint32_t TargetComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target);
// The count of the bytes at a transfer's target taken into its entry e
// while the block holding it is compiled, when e keeps none yet and those
// bytes are readable now (the compiled jump compares them before it uses
// the count, as the routine does).
void NoteTargetComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target);
// The count of the instruction at target when a block holds that
// instruction itself (a routine it follows a CALL into, the instruction
// after the CALL its RET goes back to): the block's own bytes, which it
// checks, fix it while the block stands, so it is counted once now. 0 when
// the bytes there cannot be read now or the count is not one an entry keeps.
uint32_t InBlockTargetComponents(Cpu& c, uint32_t target);
// The same, with the usual case in line: the count the entry keeps for the
// 16 bytes at target.
inline uint32_t KnownTargetComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target) {
    if (e.target_components) {
        if (const uint8_t* at = TargetBytes(c, target)) {
            uint64_t bytes[2];
            std::memcpy(bytes, at, 16);
            if (bytes[0] == e.target_bytes[0] && bytes[1] == e.target_bytes[1]) return e.target_components;
        }
    }
    return TargetComponents(c, e, target);
}

// A LOOP (E2; not LOOPE or LOOPNE): its address size (the count
// register's width), its displacement and the mask of its target (the
// operand size), as its routine steps and jumps; false for any other entry.
bool LoopCountForm(const DecodeCacheEntry& e, unsigned* address_size, uint32_t* displacement, uint32_t* target_mask);
// The same for LOOP, LOOPE and LOOPNE (E0-E2), with the condition on ZF
// the jump also needs: 4 (ZF set, LOOPE), 5 (ZF clear, LOOPNE) or -1.
bool LoopForm(const DecodeCacheEntry& e, int* condition, unsigned* address_size, uint32_t* displacement,
              uint32_t* target_mask);

// A near JMP or Jcc with a displacement: its count is 3 when not taken and
// more when taken, so a charge from timing facts can tell the outcome.
bool ControlFormJumpsByCount(const DecodeCacheEntry& e);

// A near JMP or Jcc (E9, 0F 80-8F) in a short jump's terms, as its routine
// takes it (7 cycles and the target's components taken, 3 not): its
// condition (-1 for JMP), displacement and target mask (the operand size);
// false for any other entry.
bool NearJumpFacts(const DecodeCacheEntry& e, int* condition, uint32_t* displacement, uint32_t* target_mask);
