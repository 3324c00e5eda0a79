; output: C87ARITH.BIN
; Workload: x87 arithmetic in flat 32-bit code, the passes cycling through
; precision control at 24, 53 and 64 bits. Each pass runs a recurrence
; over 2048 steps with FLD and FST of floats and doubles, FILD and FIST of
; words and dwords, FMUL, FADD, FSUB, FDIV and now and then FSQRT, and folds
; the stored bits (which depend on every rounding) into the sum. Without a
; coprocessor the passes do nothing and the sum stays 0.
%define NAME "C87ARITH"
SECTORS equ 2
PASSES equ 60
STEPS equ 2048

%include "corpus32.inc"

setup:  jmp x87_setup

pass:
        cmp byte [have_fpu], 0
        je .none
        push ebp
        push edx
        ; Precision control by the pass: 0 (24 bits), 2 (53), 3 (64).
        mov eax, ebp
        xor edx, edx
        mov ecx, 3
        div ecx
        movzx eax, byte [precisions + edx]
        shl eax, 8
        or eax, 0x037F & ~0x0300
        mov [control], ax
        fldcw [control]
        pop edx
        fld qword [x_start]             ; x
        mov ecx, STEPS
.step:  fld st0
        fmul dword [factor]             ; x * 0.7
        fadd qword [offset]             ; + 1.25
        mov [counter], ecx
        fild dword [counter]
        fdivr st0, st1                  ; y / n, y = x * 0.7 + 1.25
        fsubp st1, st0
        fxch st1
        fstp st0                        ; x = y - y / n
        fst dword [single]
        fst qword [double]
        fld st0
        fabs
        fistp dword [whole]
        test ecx, 15
        jnz .no_root
        fld st0
        fabs
        fsqrt
        fadd st1, st0
        fstp qword [double + 8]
        mov eax, [double + 8]
        xor edx, eax
.no_root:
        fild word [small]
        fmulp st1, st0
        fidiv word [small]
        rol edx, 3
        add edx, [single]
        xor edx, [double]
        add edx, [double + 4]
        add edx, [whole]
        dec ecx
        jnz .step
        fstp st0
        pop ebp
.none:  ret

precisions: db 0, 2, 3
        align 8
x_start: dq 3.0
offset: dq 1.25
factor: dd 0.7
small:  dw 3
control: dw 0
counter: dd 0
whole:  dd 0
single: dd 0
        align 8
double: dq 0, 0

        times 512 * (SECTORS + 1) - ($ - $$) db 0
