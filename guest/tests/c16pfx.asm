; output: C16PFX.COM
; Workload: 32-bit operands and addresses in 16-bit real-mode code, as a
; DOS extender's real-mode side or a 386-aware compiler writes them: every
; instruction of the inner loop carries the operand-size prefix, the
; address-size prefix or both (LEA with scaled indexes, MOV and ADD
; through [EBX+ESI*4+disp], IMUL r32,r32,imm, 32-bit shifts, rotates,
; PUSH and POP), over a 32 KB table in a far segment.
%define NAME "C16PFX"
PASSES equ 300
ENTRIES equ 0x2000

%include "corpus16.inc"

setup:
        mov es, [far1]
        xor edi, edi
        mov eax, 0x7F4A7C15
        mov cx, ENTRIES
.fill:  call xorshift16
        mov [es:edi * 4], eax
        inc edi
        loop .fill
        push ds
        pop es
        ret

pass:
        push bp
        push ds
        mov ds, [far1]
        movzx ebp, bp
        xor esi, esi
        mov edx, [cs:sum]
.step:  lea ebx, [esi * 4]
        mov eax, [ebx + esi * 4]        ; entry 2i (wrapping below)
        lea ecx, [eax + eax * 2 + 0x10]
        imul ecx, ecx, 0x2F
        mov edi, esi
        xor edi, 0x155
        and edi, ENTRIES - 1
        add ecx, [edi * 4]
        shl ecx, 3
        rol eax, 11
        xor eax, ecx
        push eax
        lea eax, [esi + ebp * 8]
        and eax, ENTRIES - 1
        pop ecx
        add [eax * 4], ecx
        lea edx, [edx + ecx * 2]
        ror edx, 5
        inc esi
        cmp esi, ENTRIES / 2
        jb .step
        mov [cs:sum], edx
        pop ds
        pop bp
        ret
