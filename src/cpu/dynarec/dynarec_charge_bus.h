// Straight runs of register forms in the 386 loop's blocks, charged at once.
// That loop charges a register form by its handler count, then its code
// fetch through the prefetch queue: the waits that fetch adds to the wait
// accumulator and the backlog it leaves depend on the backlog before it
// alone (with the code's addresses, page kinds and the bus record fixed),
// and nothing of it reads the guest registers. So the charges of a run of
// such forms are known before the run, from the backlog at its start; and
// the run's cycles and whole waits only grow from one instruction to the
// next, so when the check before its last instruction would pass, every
// check before it passes too. A run that would reach the limit inside runs
// the other way its block has for it, each instruction charged by itself.
#pragma once

#include <cstdint>

#include "cpu/dynarec/host_emitter.h"

class Cpu;
struct DecodeCacheEntry;
struct DecodeTimingFacts;
struct DynarecRunRecord;
struct TimedPassMemo;

// The 386 loop's charge of one instruction of a block from its bus facts
// (the block's copy in entry_facts), as the loop's cached path charges it:
// the handler's count, the operand's accesses, then the code fetch through
// the prefetch queue. The fetch's waits and the backlog it leaves are a
// function of the backlog before it and the handler's count while paging
// is off and the memory map and bus record are the same (the data accesses
// only add their own waits), so the facts remember the last fetch charge
// under that key and take it again without the queue's arithmetic; a jump
// taken is remembered by the entry's BusChargeMemo. Code under paging is
// charged afresh each time. BusFactsCharge
// takes the operand the check before the instruction noted (access classes
// 0-3, a MOV of the accumulator by a direct offset (8 and 9) and a
// conditional jump); BusStackCharge a PUSH or POP of a register
// or segment (classes 4 and 5), whose operand is at SS:ESP after it ran.
// Both answer the run's cycles after the instruction.
uint64_t BusFactsCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                        uint64_t cycles);
uint64_t BusStackCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                        uint64_t cycles);
// BusStackCharge of POP SP or POP ESP, its slot at the stack pointer the
// check before it noted (PopSlotLinear).
uint64_t BusPopStackPointerCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                                  uint64_t cycles);
// The same for a single MOVS, STOS or LODS (access class 10): the accesses
// of the element it left in the string facts, then the code fetch.
uint64_t BusStringCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                         uint64_t cycles);
// LOOP, LOOPE, LOOPNE and JCXZ, charged as a conditional jump (their facts'
// class 14) that was taken where they went elsewhere than the next
// instruction: on the 386 LOOP counts the same either way (11 and the
// components of the instruction it goes to), so its count cannot tell.
uint64_t BusLoopCharge(Cpu* cpu, DynarecRunRecord* run, DecodeCacheEntry* e, uint32_t next, uint32_t flags,
                       uint64_t cycles);
// Whether BusStackCharge charges a stack form with these facts: a PUSH or
// POP, a near CALL or a near RET without an immediate (opcode its first
// byte), whose one access is at SS:ESP after it ran.
bool BusStackChargeTakes(uint32_t facts_kind, uint32_t access_class, uint32_t access_width, uint8_t opcode);

// The whole charge of one such instruction as the routines last worked it
// out (per entry, Dynarec::bus_charges), for the compiled code to take in
// line: with the backlog and handler count in key (as the fetch's key; 0:
// none kept), under the memory map and bus record of map_generation and
// flush_count, and for an operand whose address agreed with data_key in
// its DRAM row and its two low bits (the page kind, the code's row, a
// misaligned or split access follow from those), the wait accumulator took
// adds, the backlog became backlog_out and, for an operand in DRAM (dram),
// the last data row became the operand's. Kept only while the data waits
// do not depend on the last row (no row-change or burst overheads).
//
// A jump taken (a JMP or a conditional jump's taken way) is kept apart:
// its fetch and the queue's restart at the target depend on the backlog
// and handler count before it, the target's component count (jump_key, 0:
// none kept) and the target's address (its page kind and alignment on the
// bus), under the memory map and bus record of jump_map and jump_flush. The
// restart folds the wait accumulator's whole cycles into the step, so the
// memo keeps what the charge added before that fold (jump_adds). A near
// CALL's push and a near RET's pop come before their jump: kept for an
// operand that agreed with jump_data_key as data_key above, which became
// the last data row where it was in DRAM (jump_dram).
struct BusChargeMemo {
    uint64_t key;
    uint32_t map_generation;
    uint32_t flush_count;
    uint32_t data_key;
    uint32_t adds;
    uint32_t backlog_out;
    uint8_t dram;
    uint64_t jump_key;
    uint32_t jump_map;
    uint32_t jump_flush;
    uint32_t jump_target;
    uint32_t jump_adds;
    uint32_t jump_backlog_out;
    uint32_t jump_data_key;
    uint8_t jump_dram;
};

// The in-line charge site of a block's instruction charged by BusFactsCharge
// or BusStackCharge (stack) with facts d, its memo emptied; false where the
// call stays (no memory bus, a form of another class).
bool BusChargeSiteFor(const Cpu& cpu, const DecodeTimingFacts& d, const DecodeCacheEntry& e, bool stack,
                      BusChargeMemo* memo, HostEmitter::BusChargeSite* site);

struct BusRunMemo {
    // Fixed when the block is compiled: the run's entries (count of them,
    // the handler counts in their cycles), its bytes and the offset of its
    // last instruction from its first.
    const DecodeCacheEntry* first;
    uint32_t count;
    uint32_t length;
    uint32_t last_offset;
    // Members whose handler counts more than their entry's cycles (an IMUL
    // by an immediate adds its multiplier's steps): where in the run, and
    // how much more.
    static constexpr uint32_t kMoreCounts = 4;
    uint8_t more_counts;
    uint8_t more_at[kMoreCounts];
    uint8_t more[kMoreCounts];
    // A first member that reads memory (lead 1; 0: a register form first),
    // lead_length bytes long, through segment lead_segment: the run's check
    // comes after it has run (its access may leave the block before it,
    // never after), with its operand's address noted by the check before
    // it, and its charge is the run's first. Its access class (lead_class):
    // 1 a read, 3 a read-modify-write, 4 a PUSH (its operand at SS:ESP after
    // it); a write into the block's own bytes leaves the block after it with
    // its charge by itself taken.
    uint8_t lead;
    uint8_t lead_length;
    uint8_t lead_segment;
    uint8_t lead_width;
    uint8_t lead_class;
    // The charges for the backlog backlog_in under the stamp generation
    // (FetchMemoGeneration; 0: none kept): the handler counts of all but
    // the last instruction, the waits those add and those of the whole
    // run (16.16 cycles), the backlog after it and the last handler count.
    uint32_t generation;
    uint32_t backlog_in;
    uint32_t prefix_steps;
    uint32_t prefix_adds;
    uint32_t total_adds;
    uint32_t backlog_out;
    uint32_t last_step;
    // Under paging the charges were worked out for the physical pages of
    // the run's first and last bytes as the timing look-up answered them
    // (paged 1), and hold while both pages translate the same.
    uint32_t code_first;
    uint32_t code_last;
    uint8_t paged;
    // With a first member that reads: the charges hold for an operand that
    // agreed with lead_key in its DRAM row and two low bits (the read's
    // waits follow from those while they do not depend on the last row),
    // which became the last data row where it was in DRAM (lead_dram); the
    // access's own waits (lead_adds, among prefix_adds and total_adds) are
    // worked out anew for an operand elsewhere.
    uint32_t lead_key;
    uint32_t lead_key_mask;
    uint32_t lead_adds;
    uint8_t lead_dram;
    // Without row-change and burst overheads (the memo keeps nothing else
    // for a first member) an operand's waits follow from its page's kind,
    // its low bits and whether its row is the code's (lead_code_row, as the
    // access compares it): an operand in another row that agrees with the
    // key's in those (lead_kind as the page kinds hold it, lead_same_row)
    // takes the charges as they are, the key moved to it.
    uint32_t lead_code_row;
    uint8_t lead_kind;
    uint8_t lead_same_row;
};

// Whether a block's instruction may join such a run: a register form the
// block translates itself, charged from bus facts without data accesses.
bool BusRunMember(const DecodeCacheEntry& e, uint32_t facts_kind, uint32_t access_class, bool translated_native);

// Whether a block's instruction may be the first member of such a run
// before register forms: a read or a read-modify-write of one operand
// through a ModR/M (access classes 1 and 3) or a push of a word or dword
// (class 4), charged from bus facts.
bool BusRunLead(uint32_t facts_kind, uint32_t access_class, uint32_t access_width);

// Works out the run's charges for the processor's state into m (its fixed
// fields set) without changing the processor, the first member's operand
// (with m.lead) at data_linear: false when a charge is not the plain fetch
// charge, or the read's waits not the ones by row and low bits, this needs.
bool FillBusRunMemo(Cpu& cpu, BusRunMemo& m, uint32_t at, uint32_t data_linear);

// Before the run's first instruction at EIP at (with m.lead: after that
// read has run, at the EIP after it), the run's cycles saved at the run
// record's step start: 1 when the check before any of its
// instructions would leave, or the charges are not known (nothing
// changed: each instruction is then checked and charged by itself); else the whole run's charges are taken (the waits, the
// backlog, the slice count and step of its last instruction) and 0 is
// answered, the handler counts left to the compiled instructions.
uint32_t BusRunCharge(Cpu* cpu, DynarecRunRecord* run, BusRunMemo* m, uint32_t at);
// The in-line check site of such a run with the memo m (its fixed fields
// set); false where the call stays (no memory bus or timing model).
bool BusRunSiteFor(const Cpu& cpu, const BusRunMemo& m, HostEmitter::BusRunSite* site);

// Passes of a 386 loop block at its memo's fixed point: each charges the
// same steps and waits, the waits folded into the jump's step as they pass
// whole cycles, so a run of them is charged at once when it ends.
// Whether the memo is such a fixed point (with waits that stay in range).
bool BusPassSteady(const TimedPassMemo& m);
// After a pass charged by itself (the run's cycles and count given): 1 when
// at least one more pass would run its quick version, with the count at
// which the passes that would stop (the memo's steady_end); 0 otherwise.
uint32_t BeginBusSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t cycles);
// The charges of the passes run since the begin, as each pass would have
// taken them (cycles, wait fraction, step and slice counts of the last);
// answers the run's cycles.
uint64_t SettleBusSteadyPasses(Cpu* cpu, DynarecRunRecord* run, TimedPassMemo* m, uint32_t count, uint64_t cycles);
