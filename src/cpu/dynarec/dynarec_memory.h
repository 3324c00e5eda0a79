// The slow half of a compiled data access with paging on: what the inline
// look-up in the translation cache could not use (another page in the slot,
// or a slot without the host pointer the access needs) is settled here by
// the interpreter's own translation, page walk and slot fill included, so
// a working set larger than the cache stays inside compiled code.
#pragma once

#include <cstdint>

class Cpu;

// The host page of the access at linear (kind: 0 read, 1 write, 2 read and
// write through the same host memory), after the translation the
// interpreter's fast path would make for it; nullptr (nothing changed) when
// that translation would fault, needs the memory bus, or leaves no host
// page for the access, so the caller leaves its block and the interpreter
// performs the instruction with its faults.
uint8_t* DynarecDataPage(Cpu* cpu, uint32_t linear, uint32_t kind);

// A read of bytes (1, 2 or 4, not crossing its page) at linear with paging
// off, on a video page the bus serves through its card rather than from
// host memory (a VGA window in a planar or chained mode): the card's read
// made as the interpreter's fast path makes it (its latches load as they
// would), the bytes left in a buffer whose address this answers, which the
// caller loads before anything else reads guest memory. nullptr, nothing
// read, for any other page (RAM, ROM, a device whose reads have timing
// effects), so the caller leaves its block as for a page without host memory.
const uint8_t* DynarecVideoRead(Cpu* cpu, uint32_t linear, uint32_t bytes);

// At a block's jump back to its own start at EIP eip, when a data access
// took the translation-cache slot of the code's page and so dropped the
// fetch window: puts the code's page back in its slot (walked and filled as
// an instruction fetch would, which the interpreter's next fetch does) and
// reopens the window. 1 when the window holds the block's own bytes again
// (code: where the block was made from; a page mapped anew elsewhere holds
// other code); 0 (nothing changed where the walk would fault or leave the
// bus to it) when the block must leave for the run loop.
uint32_t DynarecRefetchCode(Cpu* cpu, uint32_t eip, const uint8_t* code);
