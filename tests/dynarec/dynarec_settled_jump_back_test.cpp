// A fully timed 486 run closed by its JMP or Jcc back to the block's start,
// short or near, settles on the jump's own ways: the condition (straight from the host's
// flags of a compare just before it, or worked out again from an earlier
// operation) leads into the taken settle, which goes on into the next pass,
// or into the way on past the jump. Each loop below runs compiled and
// interpreted (dynarec_twin.h) on every run loop, flat and with paging on
// (where a pass does not go on in place), in slices of 1-6 cycles and of up
// to 300, compared after every slice: a pass cut by the slice's end, the
// last pass falling through and a pass that leaves at the jump all meet the
// interpreter's state there.

#include <gtest/gtest.h>

#include <cstring>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

struct Case {
    const char* what;
    Bytes before;  // run once, before the loop's start
    Bytes loop;    // from the start to its closing jump, whose displacement
                   // (the last byte) is filled in
    Bytes after;   // the jump's way on, before the HLT
    // The closing jump is a near one (E9 or 0F 8x), whose last four bytes
    // are its displacement.
    bool near_jump = false;
};

// The copy the register-by-memory compares below read: 80h bytes of the
// random fill at 30100h copied to 50000h (ESI), three of them changed; ECX
// and EDI (the flags' sum) zero.
const Bytes kCopyWithThreeChanged = {0x89, 0xDE, 0xBF, 0x00, 0x00, 0x05, 0x00,  // mov esi,ebx ; mov edi,50000h
                                     0xB9, 0x80, 0x00, 0x00, 0x00, 0xF3, 0xA4,  // mov ecx,80h ; rep movsb
                                     0xBE, 0x00, 0x00, 0x05, 0x00,              // mov esi,50000h
                                     0x80, 0x76, 0x25, 0x01,                    // xor byte [esi+25h],1
                                     0x80, 0x76, 0x4A, 0x80,                    // xor byte [esi+4Ah],80h
                                     0x80, 0x76, 0x61, 0xFF,                    // xor byte [esi+61h],0FFh
                                     0x31, 0xC9, 0x31, 0xFF};                   // xor ecx,ecx ; xor edi,edi

// EBX points into the random fill of plain RAM (30100h; the page at 40000h
// is video memory, whose accesses a run leaves for), ESI and EDI as set below.
const Case kCases[] = {
    // Two reads compared, a JNE out, a count compared and the JB back: the
    // jump takes the host's flags of the CMP right before it, and the run
    // holds its wait total across the two reads.
    {"byte compare loop, CMP and JB back",
     {0x31, 0xC9, 0x89, 0xDE},       // xor ecx,ecx ; mov esi,ebx
     {0x8A, 0x04, 0x0B,              // mov al,[ebx+ecx]
      0x3A, 0x04, 0x0E,              // cmp al,[esi+ecx]
      0x75, 0x13,                    // jne past the loop
      0x41,                          // inc ecx
      0x81, 0xF9, 0xFF, 0,    0, 0,  // cmp ecx,255
      0x73, 0x0A,                    // jae past the loop
      0x8D, 0x04, 0x0E,              // lea eax,[esi+ecx]
      0x3D, 0x80, 0x01, 0x03, 0,     // cmp eax,30180h
      0x72, 0},                      // jb start
     {0x90}},
    // A string move and a compare of memory with an immediate, JNZ back.
    {"copy to a zero byte, CMP of memory and JNZ back",
     {0x89, 0xDE, 0xBF, 0, 0, 5, 0},  // mov esi,ebx ; mov edi,50000h
     {0xA4,                           // movsb
      0x80, 0x3E, 0x00,               // cmp byte [esi],0
      0x75, 0},                       // jnz start
     {}},
    // The flags the jump reads are a shift's, which the host's own do not
    // give: they are worked out into EFLAGS first.
    {"shift's flags, JNZ back",
     {},
     {0x03, 0x13,  // add edx,[ebx]
      0xD1, 0xE8,  // shr eax,1
      0x75, 0},    // jnz start
     {}},
    // A signed condition (SF against OF) after a compare with a byte.
    {"JL back after a compare",
     {0x31, 0xC9},       // xor ecx,ecx
     {0x03, 0x14, 0x8B,  // add edx,[ebx+ecx*4]
      0x41,              // inc ecx
      0x83, 0xF9, 0x64,  // cmp ecx,100
      0x7C, 0},          // jl start
     {}},
    // The same with a read between the compare and the jump, whose check
    // and charge change the host's flags: the compare is done again.
    {"JL back, a read after the compare",
     {0x31, 0xC9},       // xor ecx,ecx
     {0x03, 0x14, 0x8B,  // add edx,[ebx+ecx*4]
      0x41,              // inc ecx
      0x83, 0xF9, 0x64,  // cmp ecx,100
      0x8B, 0x03,        // mov eax,[ebx]
      0x7C, 0},          // jl start
     {}},
    // An unconditional JMP back, a JE out before it.
    {"JMP back, JE out",
     {0x31, 0xC9},       // xor ecx,ecx
     {0x8A, 0x04, 0x0B,  // mov al,[ebx+ecx]
      0x41,              // inc ecx
      0x3C, 0x5A,        // cmp al,5Ah
      0x74, 0x02,        // je past the jmp
      0xEB, 0},          // jmp start
     {}},
    // The first member's read walks from plain RAM onto the video page at
    // 40000h, where its check refuses it on a pass that jumped back: that
    // pass leaves before its first member with the jump's state unstored.
    {"first read walking onto video memory, JB back",
     {0xBB, 0xE0, 0xFF, 0x03, 0, 0x31, 0xC9},  // mov ebx,3FFE0h ; xor ecx,ecx
     {0x8A, 0x04, 0x0B,                        // mov al,[ebx+ecx]
      0x01, 0xC2,                              // add edx,eax
      0x41,                                    // inc ecx
      0x83, 0xF9, 0x40,                        // cmp ecx,40h
      0x72, 0},                                // jb start
     {}},
    // The same with a second read, so that the run holds its wait total
    // in a register, which the first read's refusal gives back.
    {"first of two reads walking onto video memory, JB back",
     {0xBB, 0xE0, 0xFF, 0x03, 0, 0x31, 0xC9, 0x89, 0xDE},  // mov ebx,3FFE0h ; xor ecx,ecx ; mov esi,ebx
     {0x8A, 0x04, 0x0B,                                    // mov al,[ebx+ecx]
      0x02, 0x06,                                          // add al,[esi]
      0x01, 0xC2,                                          // add edx,eax
      0x41,                                                // inc ecx
      0x83, 0xF9, 0x40,                                    // cmp ecx,40h
      0x72, 0},                                            // jb start
     {}},
    // A store each pass, DEC and JNZ back.
    {"a store each pass, DEC and JNZ back",
     {0xB9, 150, 0, 0, 0, 0xBF, 0, 0, 5, 0},  // mov ecx,150 ; mov edi,50000h
     {0x89, 0x04, 0x8F,                       // mov [edi+ecx*4],eax
      0x01, 0xD0,                             // add eax,edx
      0x49,                                   // dec ecx
      0x75, 0},                               // jnz start
     {}},
    // A register form first, so the pass that jumped back comes in where
    // the start's way ends, with no first member's leave to go past.
    {"a register form before the read, DEC and JNZ back",
     {0xB9, 100, 0, 0, 0},  // mov ecx,100
     {0x01, 0xC8,           // add eax,ecx
      0x02, 0x14, 0x0B,     // add dl,[ebx+ecx]
      0x49,                 // dec ecx
      0x75, 0},             // jnz start
     {}},
    // A sort's partition scans: a single read compared with a register, a
    // conditional jump out and a JMP back, so that the run holds its wait
    // total from pass to pass with no access budget and the compare is
    // charged before it. Up, from plain RAM onto the video page at 40000h
    // (refused there, at the pass's first access) to a sentinel; down, from
    // the video page to a sentinel in plain RAM; and up by halves to one in
    // plain RAM, the dword read misaligned (refused) every other pass.
    {"scan up onto video memory, CMP of memory, JAE out and JMP back",
     {0xBE, 0x00, 0xFF, 0x03, 0x00,                                 // mov esi,3FF00h
      0xBA, 0xFF, 0xFF, 0xFF, 0xFF,                                 // mov edx,-1
      0xC7, 0x05, 0x20, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},  // mov dword [40020h],-1
     {0x39, 0x16,                                                   // cmp [esi],edx
      0x73, 0x05,                                                   // jae past the loop
      0x83, 0xC6, 0x04,                                             // add esi,4
      0xEB, 0},                                                     // jmp start
     {}},
    {"scan down from video memory, CMP of memory, JBE out and JMP back",
     {0xBF, 0x80, 0x00, 0x04, 0x00,                                 // mov edi,40080h
      0x31, 0xD2,                                                   // xor edx,edx
      0xC7, 0x05, 0x00, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},  // mov dword [3FF00h],0
     {0x39, 0x17,                                                   // cmp [edi],edx
      0x76, 0x05,                                                   // jbe past the loop
      0x83, 0xEF, 0x04,                                             // sub edi,4
      0xEB, 0},                                                     // jmp start
     {}},
    {"scan up by halves to a sentinel in plain RAM, misaligned every other pass, JAE out and JMP back",
     {0xBE, 0x00, 0xFF, 0x03, 0x00,                                 // mov esi,3FF00h
      0xBA, 0xFF, 0xFF, 0xFF, 0xFF,                                 // mov edx,-1
      0xC7, 0x05, 0xF0, 0xFF, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},  // mov dword [3FFF0h],-1
     {0x39, 0x16,                                                   // cmp [esi],edx
      0x73, 0x05,                                                   // jae past the loop
      0x83, 0xC6, 0x02,                                             // add esi,2
      0xEB, 0},                                                     // jmp start
     {}},
    // The same scans over the random fill, each value found left through
    // the jump taken, whose flags (the compare's, kept in host registers
    // on the way on, then taken into EFLAGS on the way out) are read there
    // and summed before the scan goes on: up to values at or above
    // E0000000h, down to those at or below 20000000h, and up to those
    // greater as signed than 60000000h.
    {"scan up to each large value, the flags of the JAE taken summed",
     {0x89, 0xDE,                    // mov esi,ebx
      0xBA, 0x00, 0x00, 0x00, 0xE0,  // mov edx,0E0000000h
      0xB9, 0x08, 0x00, 0x00, 0x00,  // mov ecx,8
      0x31, 0xFF},                   // xor edi,edi
     {0x39, 0x16,                    // cmp [esi],edx
      0x73, 0x05,                    // jae past the loop
      0x83, 0xC6, 0x04,              // add esi,4
      0xEB, 0},                      // jmp start
     {0x9C, 0x58,                    // pushfd ; pop eax
      0x01, 0xC7,                    // add edi,eax
      0x83, 0xC6, 0x04,              // add esi,4
      0x49, 0x75, 0xED}},            // dec ecx ; jnz start
    // Values at or above 7FFFFFF0h are mostly negative as signed: the
    // compare that finds them overflows (OF set, SF clear).
    {"scan up to each value overflowing the compare, the flags of the JAE taken summed",
     {0x89, 0xDE,                    // mov esi,ebx
      0xBA, 0xF0, 0xFF, 0xFF, 0x7F,  // mov edx,7FFFFFF0h
      0xB9, 0x08, 0x00, 0x00, 0x00,  // mov ecx,8
      0x31, 0xFF},                   // xor edi,edi
     {0x39, 0x16,                    // cmp [esi],edx
      0x73, 0x05,                    // jae past the loop
      0x83, 0xC6, 0x04,              // add esi,4
      0xEB, 0},                      // jmp start
     {0x9C, 0x58,                    // pushfd ; pop eax
      0x01, 0xC7,                    // add edi,eax
      0x83, 0xC6, 0x04,              // add esi,4
      0x49, 0x75, 0xED}},            // dec ecx ; jnz start
    {"scan down to each small value, the flags of the JBE taken summed",
     {0xBF, 0x00, 0x09, 0x03, 0x00,  // mov edi,30900h
      0xBA, 0x00, 0x00, 0x00, 0x20,  // mov edx,20000000h
      0xB9, 0x08, 0x00, 0x00, 0x00,  // mov ecx,8
      0x31, 0xF6},                   // xor esi,esi
     {0x39, 0x17,                    // cmp [edi],edx
      0x76, 0x05,                    // jbe past the loop
      0x83, 0xEF, 0x04,              // sub edi,4
      0xEB, 0},                      // jmp start
     {0x9C, 0x58,                    // pushfd ; pop eax
      0x01, 0xC6,                    // add esi,eax
      0x83, 0xEF, 0x04,              // sub edi,4
      0x49, 0x75, 0xED}},            // dec ecx ; jnz start
    {"scan up to each value greater as signed, the flags of the JG taken summed",
     {0x89, 0xDE,                    // mov esi,ebx
      0xBA, 0x00, 0x00, 0x00, 0x60,  // mov edx,60000000h
      0xB9, 0x08, 0x00, 0x00, 0x00,  // mov ecx,8
      0x31, 0xFF},                   // xor edi,edi
     {0x39, 0x16,                    // cmp [esi],edx
      0x7F, 0x05,                    // jg past the loop
      0x83, 0xC6, 0x04,              // add esi,4
      0xEB, 0},                      // jmp start
     {0x9C, 0x58,                    // pushfd ; pop eax
      0x01, 0xC7,                    // add edi,eax
      0x83, 0xC6, 0x04,              // add esi,4
      0x49, 0x75, 0xED}},            // dec ecx ; jnz start
    // Up across the end of the RAM blocks read straight (0A0000h), past
    // which each read takes the way through the page tables, to two values
    // there.
    {"scan up across the direct end to two values, the flags of the JAE taken summed",
     {0xBE, 0x80, 0xFF, 0x09, 0x00,                                 // mov esi,9FF80h
      0xBA, 0x01, 0x00, 0x00, 0x00,                                 // mov edx,1
      0xB9, 0x02, 0x00, 0x00, 0x00,                                 // mov ecx,2
      0x31, 0xFF,                                                   // xor edi,edi
      0xC7, 0x05, 0x40, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00, 0xF0,   // mov dword [0A0040h],0F0000001h
      0xC7, 0x05, 0x80, 0x00, 0x0A, 0x00, 0x07, 0x00, 0x00, 0x00},  // mov dword [0A0080h],7
     {0x39, 0x16,                                                   // cmp [esi],edx
      0x73, 0x05,                                                   // jae past the loop
      0x83, 0xC6, 0x04,                                             // add esi,4
      0xEB, 0},                                                     // jmp start
     {0x9C, 0x58,                                                   // pushfd ; pop eax
      0x01, 0xC7,                                                   // add edi,eax
      0x83, 0xC6, 0x04,                                             // add esi,4
      0x49, 0x75, 0xED}},                                           // dec ecx ; jnz start
    // A register compared with memory (kCopyWithThreeChanged): in a Pentium run the compare's operands stay in host
    // registers and only the way out at a difference stores them, whose
    // flags the code there sums. A byte compare and JNE out (C32LZ's match
    // loop), a word's and JA, a dword's and JL, and one whose JE closes the
    // loop, its slot carried round to the start and stored every pass.
    {"byte compare of a copy, JNE out, its operands left to the taken way",
     kCopyWithThreeChanged,
     {0x8A, 0x04, 0x0B,                            // mov al,[ebx+ecx]
      0x3A, 0x04, 0x0E,                            // cmp al,[esi+ecx]
      0x75, 0x13,                                  // jne past the loop
      0x41,                                        // inc ecx
      0x81, 0xF9, 0xFF, 0,    0, 0,                // cmp ecx,255
      0x73, 0x0A,                                  // jae past the loop
      0x8D, 0x04, 0x0B,                            // lea eax,[ebx+ecx]
      0x3D, 0x80, 0x01, 0x03, 0,                   // cmp eax,30180h
      0x72, 0},                                    // jb start
     {0x9C, 0x58, 0x01, 0xC7,                      // pushfd ; pop eax ; add edi,eax
      0x41, 0x8D, 0x04, 0x0B,                      // inc ecx ; lea eax,[ebx+ecx]
      0x3D, 0x80, 0x01, 0x03, 0x00, 0x72, 0xD6}},  // cmp eax,30180h ; jb start
    {"word compare of a copy, JA out, its operands left to the taken way",
     kCopyWithThreeChanged,
     {0x66, 0x8B, 0x04, 0x4B,                      // mov ax,[ebx+ecx*2]
      0x66, 0x3B, 0x04, 0x4E,                      // cmp ax,[esi+ecx*2]
      0x77, 0x13,                                  // ja past the loop
      0x41,                                        // inc ecx
      0x81, 0xF9, 0xFF, 0,    0, 0,                // cmp ecx,255
      0x73, 0x0A,                                  // jae past the loop
      0x8D, 0x04, 0x4B,                            // lea eax,[ebx+ecx*2]
      0x3D, 0x80, 0x01, 0x03, 0,                   // cmp eax,30180h
      0x72, 0},                                    // jb start
     {0x9C, 0x58, 0x01, 0xC7,                      // pushfd ; pop eax ; add edi,eax
      0x41, 0x8D, 0x04, 0x4B,                      // inc ecx ; lea eax,[ebx+ecx*2]
      0x3D, 0x80, 0x01, 0x03, 0x00, 0x72, 0xD4}},  // cmp eax,30180h ; jb start
    {"dword compare of a copy, JL out, its operands left to the taken way",
     kCopyWithThreeChanged,
     {0x8B, 0x04, 0x8B,                            // mov eax,[ebx+ecx*4]
      0x3B, 0x04, 0x8E,                            // cmp eax,[esi+ecx*4]
      0x7C, 0x13,                                  // jl past the loop
      0x41,                                        // inc ecx
      0x81, 0xF9, 0xFF, 0,    0, 0,                // cmp ecx,255
      0x73, 0x0A,                                  // jae past the loop
      0x8D, 0x04, 0x8B,                            // lea eax,[ebx+ecx*4]
      0x3D, 0x80, 0x01, 0x03, 0,                   // cmp eax,30180h
      0x72, 0},                                    // jb start
     {0x9C, 0x58, 0x01, 0xC7,                      // pushfd ; pop eax ; add edi,eax
      0x41, 0x8D, 0x04, 0x8B,                      // inc ecx ; lea eax,[ebx+ecx*4]
      0x3D, 0x80, 0x01, 0x03, 0x00, 0x72, 0xD6}},  // cmp eax,30180h ; jb start
    {"byte compare of a copy closing the loop, JE back",
     kCopyWithThreeChanged,
     {0x8A, 0x04, 0x0B,                         // mov al,[ebx+ecx]
      0x3A, 0x04, 0x0E,                         // cmp al,[esi+ecx]
      0x8D, 0x49, 0x01,                         // lea ecx,[ecx+1]
      0x74, 0},                                 // je start
     {0x9C, 0x58, 0x01, 0xC7,                   // pushfd ; pop eax ; add edi,eax
      0x81, 0xF9, 0x80, 0, 0, 0, 0x72, 0xE9}},  // cmp ecx,80h ; jb start
    // Register compares before a jump out of the run, whose flags a
    // register form with no way out writes again after a move or an LEA:
    // the taken way alone reads the compare's slot, its flags summed there.
    // C32LZ's match loop up to its length cap (a dword immediate) and two
    // byte registers (JA's CF and ZF).
    {"count capped by a CMP with an immediate, the flags of the JAE taken summed, register compares left to the taken "
     "way",
     {0x89, 0xDE,                    // mov esi,ebx
      0xB9, 0xF0, 0x00, 0x00, 0x00,  // mov ecx,0F0h
      0xBD, 0x08, 0x00, 0x00, 0x00,  // mov ebp,8
      0x31, 0xFF},                   // xor edi,edi
     {0x8A, 0x04, 0x0B,              // mov al,[ebx+ecx]
      0x3A, 0x04, 0x0E,              // cmp al,[esi+ecx]
      0x75, 0x13,                    // jne past the loop
      0x41,                          // inc ecx
      0x81, 0xF9, 0xFF, 0,    0, 0,  // cmp ecx,255
      0x73, 0x0A,                    // jae past the loop
      0x8D, 0x04, 0x0E,              // lea eax,[esi+ecx]
      0x3D, 0x00, 0x04, 0x03, 0,     // cmp eax,30400h
      0x72, 0},                      // jb start
     {0x9C, 0x58,                    // pushfd ; pop eax
      0x01, 0xC7,                    // add edi,eax
      0x83, 0xE9, 0x10,              // sub ecx,16
      0x4D, 0x75, 0xDB}},            // dec ebp ; jnz start
    // A held register compared with memory at a word and a dword right
    // after a read into it, on the register where the run holds it: the
    // word's JNE out where the low halves differ, the dword's JA where only
    // the high ones do (CF shows the compare's order). The taken ways sum
    // their flags and go on past the element.
    {"register by memory at a word and a dword, JNE and JA out, left to the taken way",
     kCopyWithThreeChanged,
     {0x8B, 0x04, 0x0B,        // mov eax,[ebx+ecx]
      0x66, 0x3B, 0x04, 0x0E,  // cmp ax,[esi+ecx]
      0x75, 0x0B,              // jne past the loop
      0x3B, 0x04, 0x0E,        // cmp eax,[esi+ecx]
      0x77, 0x06,              // ja past the loop
      0x41,                    // inc ecx
      0x83, 0xF9, 0x7C,        // cmp ecx,7Ch
      0x72, 0},                // jb start
     {0x9C, 0x58, 0x01, 0xC7,  // pushfd ; pop eax ; add edi,eax
      0x41,                    // inc ecx
      0x83, 0xF9, 0x7C,        // cmp ecx,7Ch
      0x72, 0xE2}},            // jb start
    {"bytes above a byte register's, the flags of the JA taken summed",
     {0x31, 0xC9,                    // xor ecx,ecx
      0xB2, 0xF0,                    // mov dl,0F0h
      0xBD, 0x08, 0x00, 0x00, 0x00,  // mov ebp,8
      0x31, 0xFF},                   // xor edi,edi
     {0x8A, 0x04, 0x0B,              // mov al,[ebx+ecx]
      0x38, 0xD0,                    // cmp al,dl
      0x77, 0x07,                    // ja past the loop
      0x89, 0xC6,                    // mov esi,eax
      0x83, 0xC1, 0x01,              // add ecx,1
      0xEB, 0},                      // jmp start
     {0x9C, 0x58,                    // pushfd ; pop eax
      0x01, 0xC7,                    // add edi,eax
      0x41,                          // inc ecx
      0x4D, 0x75, 0xEA}},            // dec ebp ; jnz start
    // The same on the Pentium with no register held: a straight run that a
    // JMP through a register closes (C32LZ's coder, `cmp ebx,-1 / je` and
    // `cmp edx,0FFFFh / ja`), its compares with an immediate compared as
    // they stand; one dword is -1, and half the differences lie above the
    // bound. The taken ways sum their flags and go on past the element.
    {"straight compares with immediates, JE and JA out, register compares left to the taken way",
     {0xE8, 0,    0,    0,    0,                 // call $+5
      0x5E,                                      // pop esi
      0x83, 0xC6, 0x0F,                          // add esi,15 (the loop's start)
      0xC7, 0x43, 0x20, 0xFF, 0xFF, 0xFF, 0xFF,  // mov dword [ebx+20h],-1
      0x31, 0xC9, 0x31, 0xFF},                   // xor ecx,ecx ; xor edi,edi
     {0x8B, 0x04, 0x8B,                          // mov eax,[ebx+ecx*4]
      0x83, 0xF8, 0xFF,                          // cmp eax,-1
      0x74, 0x18,                                // je past the loop
      0x89, 0xC2,                                // mov edx,eax
      0x29, 0xCA,                                // sub edx,ecx
      0x81, 0xFA, 0x00, 0x00, 0x00, 0x80,        // cmp edx,80000000h
      0x77, 0x0C,                                // ja past the loop
      0x01, 0xD5,                                // add ebp,edx
      0x41,                                      // inc ecx
      0x83, 0xF9, 0x40,                          // cmp ecx,40h
      0x73, 0x0E,                                // jae to the HLT
      0xFF, 0xE6,                                // jmp esi
      0xEB, 0},                                  // (jmp start, never run)
     {0x9C, 0x58, 0x01, 0xC7,                    // pushfd ; pop eax ; add edi,eax
      0x41,                                      // inc ecx
      0x83, 0xF9, 0x40, 0x72, 0xD6}},            // cmp ecx,40h ; jb start
    // Held registers compared at a byte and a word with immediates: the
    // byte's goes unheld (AluHeld takes no byte), the word's held.
    {"byte and word compares with immediates, JB and JA out, register compares left to the taken way",
     {0x31, 0xC9,                    // xor ecx,ecx
      0xBD, 0x28, 0x00, 0x00, 0x00,  // mov ebp,40
      0x31, 0xFF},                   // xor edi,edi
     {0x8B, 0x04, 0x8B,              // mov eax,[ebx+ecx*4]
      0x3C, 0x40,                    // cmp al,40h
      0x72, 0x11,                    // jb past the loop
      0x89, 0xC2,                    // mov edx,eax
      0x66, 0x81, 0xFA, 0x00, 0xC0,  // cmp dx,0C000h
      0x77, 0x08,                    // ja past the loop
      0x01, 0xC6,                    // add esi,eax
      0x41,                          // inc ecx
      0x83, 0xF9, 0x40,              // cmp ecx,40h
      0x72, 0},                      // jb start
     {0x9C, 0x58, 0x01, 0xC7,        // pushfd ; pop eax ; add edi,eax
      0x41,                          // inc ecx
      0x4D, 0x75, 0xE0}},            // dec ebp ; jnz start
    // A compare whose immediate the loop lowers by one every pass: the JA
    // out follows the value the bytes hold now (taken once it drops below
    // EAX's 100), never the one the block was made with.
    {"rewritten immediate, JA out, register compares left to the taken way",
     {0xE8, 0, 0, 0, 0,                 // call $+5
      0x5E,                             // pop esi
      0x83, 0xC6, 0x0E,                 // add esi,14 (the compare's immediate)
      0xB8, 0x64, 0x00, 0x00, 0x00,     // mov eax,100
      0x31, 0xC9, 0x31, 0xFF},          // xor ecx,ecx ; xor edi,edi
     {0x3D, 0x70, 0x00, 0x00, 0x00,     // cmp eax,70h
      0x77, 0x0E,                       // ja past the loop
      0x01, 0xC2,                       // add edx,eax
      0x83, 0x2E, 0x01,                 // sub dword [esi],1
      0x41,                             // inc ecx
      0x81, 0xF9, 0xC8, 0,    0,    0,  // cmp ecx,200
      0x72, 0},                         // jb start
     {0x9C, 0x5D, 0x01, 0xEF,           // pushfd ; pop ebp ; add edi,ebp
      0x41,                             // inc ecx
      0x81, 0xF9, 0xC8, 0, 0, 0,        // cmp ecx,200
      0x72, 0xDE}},                     // jb start
    // Register compares in a Pentium run whose flags only the taken way of
    // the jump after them reads (the next flags written by a register form
    // with no way out between): that way takes them from the host's, the
    // way on storing no operands. A shell sort's insertion over 64 values
    // with a gap of 3, its `cmp edi,ebx / jb` out before `mov ebp,edi / sub
    // ebp,ebx`, the flags of either jump out summed (ESI) where the value
    // is placed; and a scan to values less as signed than 60000000h, whose
    // compare overflows for most negative ones (OF set, SF clear).
    {"shell sort's insertion, register compares left to the taken way of JB, the flags of the JB and JBE taken summed",
     {0xBB, 0x03, 0x00, 0x00, 0x00,              // mov ebx,3
      0x89, 0xD9,                                // mov ecx,ebx
      0x31, 0xF6,                                // xor esi,esi
      0x8B, 0x04, 0x8D, 0x00, 0x01, 0x03, 0x00,  // mov eax,[30100h+ecx*4]
      0x89, 0xCF},                               // mov edi,ecx
     {0x39, 0xDF,                                // cmp edi,ebx
      0x72, 0x1A,                                // jb past the loop
      0x89, 0xFD,                                // mov ebp,edi
      0x29, 0xDD,                                // sub ebp,ebx
      0x8B, 0x14, 0xAD, 0x00, 0x01, 0x03, 0x00,  // mov edx,[30100h+ebp*4]
      0x39, 0xC2,                                // cmp edx,eax
      0x76, 0x0B,                                // jbe past the loop
      0x89, 0x14, 0xBD, 0x00, 0x01, 0x03, 0x00,  // mov [30100h+edi*4],edx
      0x89, 0xEF,                                // mov edi,ebp
      0xEB, 0},                                  // jmp start
     {0x9C, 0x5D,                                // pushfd ; pop ebp
      0x01, 0xEE,                                // add esi,ebp
      0x89, 0x04, 0xBD, 0x00, 0x01, 0x03, 0x00,  // mov [30100h+edi*4],eax
      0x41,                                      // inc ecx
      0x83, 0xF9, 0x40,                          // cmp ecx,64
      0x73, 0x0B,                                // jae to the HLT
      0x8B, 0x04, 0x8D, 0x00, 0x01, 0x03, 0x00,  // mov eax,[30100h+ecx*4]
      0x89, 0xCF,                                // mov edi,ecx
      0xEB, 0xC6}},                              // jmp start
    {"scan to each value less as signed, a register CMP and JL out, the flags of the JL taken summed",
     {0xBA, 0x00, 0x00, 0x00, 0x60,  // mov edx,60000000h
      0xBD, 0x18, 0x00, 0x00, 0x00,  // mov ebp,24
      0x31, 0xFF,                    // xor edi,edi
      0x31, 0xC9},                   // xor ecx,ecx
     {0x8B, 0x04, 0x8B,              // mov eax,[ebx+ecx*4]
      0x39, 0xD0,                    // cmp eax,edx
      0x7C, 0x05,                    // jl past the loop
      0x83, 0xC1, 0x01,              // add ecx,1
      0xEB, 0},                      // jmp start
     {0x9C, 0x58,                    // pushfd ; pop eax
      0x01, 0xC7,                    // add edi,eax
      0x83, 0xC1, 0x01,              // add ecx,1
      0x4D, 0x75, 0xEA}},            // dec ebp ; jnz start
    // The same where the run holds the compared count in a host register,
    // compared with an immediate.
    {"a held count, register compares left to the taken way of JAE, the flags of the JAE taken summed",
     {0x31, 0xC9,                     // xor ecx,ecx
      0x31, 0xFF,                     // xor edi,edi
      0xBD, 0x03, 0x00, 0x00, 0x00},  // mov ebp,3
     {0x03, 0x04, 0x8B,               // add eax,[ebx+ecx*4]
      0x41,                           // inc ecx
      0x83, 0xF9, 0x64,               // cmp ecx,100
      0x73, 0x04,                     // jae past the loop
      0x01, 0xCA,                     // add edx,ecx
      0xEB, 0},                       // jmp start
     {0x9C, 0x5E,                     // pushfd ; pop esi
      0x01, 0xF7,                     // add edi,esi
      0x83, 0xE9, 0x32,               // sub ecx,50
      0x4D, 0x75, 0xE9}},             // dec ebp ; jnz start
    // Register forms alone: a run with no access budget to work out.
    {"register forms alone, DEC and JNZ back",
     {0xB9, 200, 0, 0, 0},  // mov ecx,200
     {0x01, 0xC8,           // add eax,ecx
      0xD1, 0xC2,           // rol edx,1
      0x49,                 // dec ecx
      0x75, 0},             // jnz start
     {}},
    // A held register added into memory and subtracted from it, each
    // carry or borrow read at once by the form after it, so that its flags
    // are set in line while the sum goes back to memory.
    {"ADD and SUB of a register into memory, their carries summed, DEC and JNZ back",
     {0x89, 0xDE,                    // mov esi,ebx
      0xBA, 0xB9, 0x79, 0x37, 0x9E,  // mov edx,9E3779B9h
      0xB9, 0x28, 0x00, 0x00, 0x00,  // mov ecx,40
      0x31, 0xFF},                   // xor edi,edi
     {0x01, 0x16,                    // add [esi],edx
      0x83, 0xD7, 0x00,              // adc edi,0
      0x29, 0x56, 0x04,              // sub [esi+4],edx
      0x83, 0xD8, 0x00,              // sbb eax,0
      0x83, 0xC6, 0x08,              // add esi,8
      0x49,                          // dec ecx
      0x75, 0},                      // jnz start
     {}},
    // Loops closed by a near jump back (gcc's form for a loop over more
    // than 127 bytes): the same settle on the jump's ways. Two reads
    // compared and a JB back after a compare; a shift's flags worked out
    // for a JNZ; a read between the compare and a JL, which compares again;
    // a JMP back with a JE out; and a store each pass, DEC and JNZ.
    {"byte compare loop, CMP and a near JB back",
     {0x31, 0xC9, 0x89, 0xDE},        // xor ecx,ecx ; mov esi,ebx
     {0x8A, 0x04, 0x0B,               // mov al,[ebx+ecx]
      0x3A, 0x04, 0x0E,               // cmp al,[esi+ecx]
      0x75, 0x17,                     // jne past the loop
      0x41,                           // inc ecx
      0x81, 0xF9, 0xFF, 0,    0, 0,   // cmp ecx,255
      0x73, 0x0E,                     // jae past the loop
      0x8D, 0x04, 0x0E,               // lea eax,[esi+ecx]
      0x3D, 0x80, 0x01, 0x03, 0,      // cmp eax,30180h
      0x0F, 0x82, 0,    0,    0, 0},  // jb near start
     {0x90},
     true},
    {"shift's flags, a near JNZ back",
     {},
     {0x03, 0x13,               // add edx,[ebx]
      0xD1, 0xE8,               // shr eax,1
      0x0F, 0x85, 0, 0, 0, 0},  // jnz near start
     {},
     true},
    {"a near JL back, a read after the compare",
     {0x31, 0xC9},              // xor ecx,ecx
     {0x03, 0x14, 0x8B,         // add edx,[ebx+ecx*4]
      0x41,                     // inc ecx
      0x83, 0xF9, 0x64,         // cmp ecx,100
      0x8B, 0x03,               // mov eax,[ebx]
      0x0F, 0x8C, 0, 0, 0, 0},  // jl near start
     {},
     true},
    {"a near JMP back, JE out",
     {0x31, 0xC9},        // xor ecx,ecx
     {0x8A, 0x04, 0x0B,   // mov al,[ebx+ecx]
      0x41,               // inc ecx
      0x3C, 0x5A,         // cmp al,5Ah
      0x74, 0x05,         // je past the jmp
      0xE9, 0, 0, 0, 0},  // jmp near start
     {},
     true},
    {"a store each pass, DEC and a near JNZ back",
     {0xB9, 150, 0, 0, 0, 0xBF, 0, 0, 5, 0},  // mov ecx,150 ; mov edi,50000h
     {0x89, 0x04, 0x8F,                       // mov [edi+ecx*4],eax
      0x01, 0xD0,                             // add eax,edx
      0x49,                                   // dec ecx
      0x0F, 0x85, 0, 0, 0, 0},                // jnz near start
     {},
     true},
};

Bytes Program(const Case& k) {
    Bytes c = {0xBB, 0x00, 0x01, 0x03, 0x00};  // mov ebx,30100h
    c.insert(c.end(), k.before.begin(), k.before.end());
    const size_t start = c.size();
    c.insert(c.end(), k.loop.begin(), k.loop.end());
    const int32_t displacement = int32_t(start) - int32_t(c.size());
    if (k.near_jump) {
        for (unsigned i = 0; i < 4; ++i) c[c.size() - 4 + i] = uint8_t(uint32_t(displacement) >> (8 * i));
    } else {
        c.back() = uint8_t(displacement);
    }
    c.insert(c.end(), k.after.begin(), k.after.end());
    c.push_back(0xF4);
    return c;
}

}  // namespace

TEST(DynarecSettledJumpBack, LoopsClosedByAJumpBackMatchTheInterpreter) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    uint64_t looping = 0, taken_way_saves = 0, timed_taken_way_saves = 0, register_compares_left = 0;
    for (const Case& k : kCases) {
        uint64_t own_taken_way_saves = 0, pentium_register_compares = 0, near_closings = 0;
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            for (const Timing timing : timings) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << k.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    // (The loop's first passes run interpreted: its jump back
                    // then holds its target's component count, without
                    // which its block closes no run with it.)
                    t.a.cpu.dynarec->compile_threshold = 4;
                    const Bytes code = Program(k);
                    t.Each([&](InterpMachine& m) {
                        if (mode == Mode::kPaged32) InstallFaultHandler(m);
                        m.cpu.fetch.length = 0;
                    });
                    t.Place(code);
                    const uint32_t eip = t.a.cpu.eip;
                    std::mt19937 lengths(slice);
                    for (int i = 0; i < 60000 && !t.b.cpu.halted; ++i) {
                        t.RunAndCompare(1, 1 + lengths() % slice, false);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                    ASSERT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.b.cpu.eip, eip + uint32_t(code.size())) << "ran to the program's HLT";
                    const Dynarec& d = *t.a.cpu.dynarec;
                    EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
                    if (timing == Timing::kFull486Cached) {
                        EXPECT_GT(d.timed_runs_compiled, 0u) << "in a timed run";
                        if (mode == Mode::kFlat32) looping += d.timed_run_loops;
                        near_closings += d.timed_run_near_closings + d.timed_run_near_jumps;
                        timed_taken_way_saves += d.taken_way_flag_saves;
                        register_compares_left += d.timed_run_register_compares_taken_saved;
                    }
                    if (timing == Timing::kPentium) {
                        taken_way_saves += d.taken_way_flag_saves;
                        pentium_register_compares += d.pentium_run_register_compares_taken;
                    }
                    if (timing == Timing::kPentium && mode == Mode::kFlat32)
                        own_taken_way_saves += d.taken_way_flag_saves;
                }
            }
        }
        if (k.near_jump) {
            EXPECT_GT(near_closings, 0u) << k.what << ": no fully timed 486 run closed with the near jump";
        }
        if (std::strstr(k.what, "left to the taken way")) {
            EXPECT_GT(own_taken_way_saves, 0u) << k.what << ": the compare's slot was stored on every pass";
        }
        if (std::strstr(k.what, "register compares left to the taken way")) {
            EXPECT_GT(pentium_register_compares, 0u) << k.what << ": a Pentium register compare stored its slot";
        }
    }
    EXPECT_GT(looping, 0u) << "flat, runs go on in place";
    EXPECT_GT(taken_way_saves, 0u) << "no scan's compare left its operands to its jump's taken way";
    EXPECT_GT(timed_taken_way_saves, 0u) << "no fully timed 486 scan's compare left its operands to its ways out";
    EXPECT_GT(register_compares_left, 0u) << "no fully timed 486 register compare left its operands to its jump";
}

// Slices of every length from 1 to 48 cycles, each run with slices of one
// length, so that their ends fall on every member of a pass, on the next
// pass's start after a jump back taken and on the way on past the last
// jump: wherever a slice ends the compiled run leaves the processor as the
// interpreter does (the slice count its last check noted included).
TEST(DynarecSettledJumpBack, EverySliceEndAroundThePassesMatchesTheInterpreter) {
    for (const Case& k : kCases) {
        for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
            uint64_t looping = 0;
            for (uint32_t length = 1; length <= 48; ++length) {
                SCOPED_TRACE(testing::Message() << k.what << ", loop " << int(timing) << ", slices of " << length);
                Twin t(Mode::kFlat32, 4, timing);
                t.a.cpu.dynarec->compile_threshold = 4;
                const Bytes code = Program(k);
                t.Each([&](InterpMachine& m) { m.cpu.fetch.length = 0; });
                t.Place(code);
                for (int i = 0; i < 20000 && !t.b.cpu.halted; ++i) {
                    t.RunAndCompare(1, length, false);
                    if (::testing::Test::HasFatalFailure()) return;
                }
                ASSERT_TRUE(t.b.cpu.halted);
                looping += t.a.cpu.dynarec->timed_run_loops;
            }
            if (timing == Timing::kFull486Cached) {
                EXPECT_GT(looping, 0u) << k.what << ": runs go on in place";
            }
        }
    }
}
