; output: C32VM.BIN
; Workload: a small bytecode interpreter in flat 32-bit code, its dispatch
; loop an indirect jump through a table. The bytecode counts the Collatz
; steps of every number from a start that moves with the pass down to 1,
; each step a dozen bytecodes with data-dependent branches.
%define NAME "C32VM"
SECTORS equ 2
PASSES equ 24
VSTACK equ 0x30000               ; grows down

%include "corpus32.inc"

%macro PUSHI 1
        db 0
        dd %1
%endmacro
%macro LOAD 1
        db 1, %1
%endmacro
%macro STORE 1
        db 2, %1
%endmacro
%define ADD db 3
%define SUB db 4
%define ANDOP db 5
%define SHR1 db 6
%define DUP db 7
%macro JZ 1
        db 8
        dw %1 - ($ + 2)
%endmacro
%macro JNZ 1
        db 9
        dw %1 - ($ + 2)
%endmacro
%macro JMP 1
        db 10
        dw %1 - ($ + 2)
%endmacro
%define HALT db 11

setup:
        ret

pass:
        push ebp
        push edx
        mov eax, ebp
        and eax, 63
        add eax, 300
        mov [vregs], eax                ; r0: the numbers left
        mov dword [vregs + 8], 0        ; r2: the steps
        mov esi, bytecode
        mov edi, VSTACK
        call run_vm
        pop edx
        rol edx, 5
        add edx, [vregs + 8]
        pop ebp
        ret

; Runs the bytecode at ESI with its stack at EDI (growing down) until HALT.
run_vm:
next:   movzx eax, byte [esi]
        inc esi
        jmp [handlers + eax * 4]
op_pushi:
        mov eax, [esi]
        add esi, 4
        sub edi, 4
        mov [edi], eax
        jmp next
op_load:
        movzx eax, byte [esi]
        inc esi
        mov eax, [vregs + eax * 4]
        sub edi, 4
        mov [edi], eax
        jmp next
op_store:
        movzx eax, byte [esi]
        inc esi
        mov ebx, [edi]
        add edi, 4
        mov [vregs + eax * 4], ebx
        jmp next
op_add: mov eax, [edi]
        add edi, 4
        add [edi], eax
        jmp next
op_sub: mov eax, [edi]
        add edi, 4
        sub [edi], eax
        jmp next
op_and: mov eax, [edi]
        add edi, 4
        and [edi], eax
        jmp next
op_shr1:
        shr dword [edi], 1
        jmp next
op_dup: mov eax, [edi]
        sub edi, 4
        mov [edi], eax
        jmp next
op_jz:  movsx ebx, word [esi]
        add esi, 2
        mov eax, [edi]
        add edi, 4
        test eax, eax
        jnz next
        add esi, ebx
        jmp next
op_jnz: movsx ebx, word [esi]
        add esi, 2
        mov eax, [edi]
        add edi, 4
        test eax, eax
        jz next
        add esi, ebx
        jmp next
op_jmp: movsx ebx, word [esi]
        add esi, 2
        add esi, ebx
        jmp next
op_halt:
        ret

        align 4
handlers:
        dd op_pushi, op_load, op_store, op_add, op_sub, op_and, op_shr1, op_dup
        dd op_jz, op_jnz, op_jmp, op_halt
vregs:  dd 0, 0, 0, 0

; r0 = n, r1 = x, r2 = steps.
bytecode:
.number:
        LOAD 0
        STORE 1
.inner: LOAD 1
        PUSHI 1
        SUB
        JZ .done
        LOAD 1
        PUSHI 1
        ANDOP
        JZ .even
        LOAD 1
        DUP
        ADD
        LOAD 1
        ADD
        PUSHI 1
        ADD
        STORE 1
        JMP .count
.even:  LOAD 1
        SHR1
        STORE 1
.count: LOAD 2
        PUSHI 1
        ADD
        STORE 2
        JMP .inner
.done:  LOAD 0
        PUSHI 1
        SUB
        DUP
        STORE 0
        JNZ .number
        HALT

        times 512 * (SECTORS + 1) - ($ - $$) db 0
