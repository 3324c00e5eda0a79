// IN and OUT in compiled blocks: the immediate-port and DX forms (E4-E7,
// EC-EF) without prefixes, of a byte, word or dword. A block runs them
// through its own routine rather than the interpreter's dispatch, inside
// the step that runs a block's other forms (dynarec_interpreted.h), so the
// run loop's checks before them and its charge after them are the ones an
// interpreted port instruction gets: the put-off rule without device
// catch-up, the I/O permission check through IOPL and the task's bitmap
// (a fault is raised and delivered as the interpreter raises it), the
// table count of the mode's column, the port's bus wait, the devices'
// catch-up before the access (which may end the slice before it) and the
// poll skip after a read.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/cpu_decode_cache.h"
#include "cpu/instruction_decoder.h"

// Whether blocks run the decoded instruction of that length as a port form.
bool IsBlockPortForm(const DecodedInstruction& d, uint32_t length);

// What an entry keeps of the form, in bits of its `immediate` that the
// step's own marks leave free: the opcode and the immediate port.
uint32_t PortFormBits(const DecodedInstruction& d);

// Runs the port form of entry e at EIP `at` as the interpreter runs it,
// leaving the processor's step fields (cycles, completion, exception) as
// its handler would. False when it raised an exception.
bool RunPortForm(Cpu& c, const DecodeCacheEntry& e, uint32_t at);
