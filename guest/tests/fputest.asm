; output: FPUTEST.COM
; x87 self-check: loads, the four operations, square root and sine with
; results whose bits are known exactly, integer stores under each rounding
; mode, packed BCD stores, precision control, a masked divide by zero and a
; compare. Prints a checksum and "FPU OK" or "FPU FAIL n".
        bits 16
        cpu 386
        org 0x100

%macro EXPECT 1
        mov edx, %1
        call check32
%endmacro
; Compares the qword at `result` with hi:lo.
%macro CHECKQ 2
        mov eax, [result + 4]
        EXPECT %1
        mov eax, [result]
        EXPECT %2
%endmacro

start:
        fninit
        mov word [status], 0x5A5A
        fnstsw [status]
        cmp byte [status], 0
        je have_fpu
        mov si, txt_absent
        call print_str
        mov ax, 0x4C01
        int 0x21

have_fpu:
        fldpi
        fstp qword [result]
        CHECKQ 0x400921FB, 0x54442D18

        fld qword [c1_5]
        fadd qword [c2_25]
        fstp qword [result]
        CHECKQ 0x400E0000, 0x00000000               ; 3.75

        fld qword [c1_5]
        fmul st0, st0
        fstp qword [result]
        CHECKQ 0x40020000, 0x00000000               ; 2.25

        fld qword [c1]
        fdiv qword [c3]
        fstp qword [result]
        CHECKQ 0x3FD55555, 0x55555555               ; 1/3

        fld qword [c0_1]
        fadd qword [c0_2]
        fstp qword [result]
        CHECKQ 0x3FD33333, 0x33333334               ; 0.1 + 0.2, one rounding

        fld qword [c2]
        fsqrt
        fld st0
        fstp qword [result]
        CHECKQ 0x3FF6A09E, 0x667F3BCD
        fstp tword [result]                         ; all 64 significand bits
        CHECKQ 0xB504F333, 0xF9DE6484
        movzx eax, word [result + 8]
        EXPECT 0x3FFF

        fld qword [c0_5]
        fsin
        fstp qword [result]
        CHECKQ 0x3FDEAEE8, 0x744B05F0               ; sin 0.5

        fldpi
        fmul qword [c0_5]
        fsin
        fstp qword [result]
        CHECKQ 0x3FF00000, 0x00000000               ; sin pi/2 = 1

        fld qword [cminus0]
        fsin
        fstp qword [result]
        CHECKQ 0x80000000, 0x00000000               ; sin -0 = -0

        ; Integer stores under the four rounding modes.
        xor bx, bx
        mov di, rounding_expected
.mode:  mov ax, bx
        shl ax, 10
        or ax, 0x037F
        mov [control], ax
        fldcw [control]
        xor si, si
.value: fld qword [rounding_values + si]
        fistp dword [result]
        mov eax, [result]
        mov edx, [di]
        call check32
        add di, 4
        add si, 8
        cmp si, 32
        jb .value
        inc bx
        cmp bx, 4
        jb .mode
        fldcw [cw_default]

        ; Packed BCD.
        fild dword [i1234567]
        fbstp tword [result]
        CHECKQ 0x00000000, 0x01234567
        movzx eax, word [result + 8]
        EXPECT 0x0000
        fild dword [iminus98765]
        fbstp tword [result]
        CHECKQ 0x00000000, 0x00098765
        movzx eax, word [result + 8]
        EXPECT 0x8000                               ; sign in the top byte

        ; Precision control: a 24-bit significand, then stored as a double.
        fldcw [cw_single]
        fld qword [c1]
        fdiv qword [c3]
        fstp qword [result]
        fldcw [cw_default]
        CHECKQ 0x3FD55555, 0x60000000

        ; Masked divide by zero: infinity and only the ZE flag.
        fnclex
        fld qword [c1]
        fdiv qword [czero]
        fnstsw [status]
        fstp qword [result]
        CHECKQ 0x7FF00000, 0x00000000
        movzx eax, word [status]
        and eax, 0x3F
        EXPECT 0x04

        ; 1.5 < 2.25: C0 set, C2 and C3 clear.
        fld qword [c1_5]
        fcomp qword [c2_25]
        fnstsw [status]
        movzx eax, word [status]
        and eax, 0x4500
        EXPECT 0x0100

        ; Every push was popped: the stack top is back at 0.
        fnstsw [status]
        movzx eax, word [status]
        and eax, 0x3800
        EXPECT 0

        mov si, name
        jmp report

%include "testlib.inc"

name        db "FPU", 0
txt_absent  db "FPU ABSENT", 10, 0
            align 8
c0_1        dq 0.1
c0_2        dq 0.2
c0_5        dq 0.5
c1          dq 1.0
c1_5        dq 1.5
c2          dq 2.0
c2_25       dq 2.25
c3          dq 3.0
czero       dq 0.0
cminus0     dq -0.0
rounding_values dq 2.5, -2.5, 3.5, -3.7
rounding_expected:
            dd 2, -2, 4, -4                         ; to nearest, ties to even
            dd 2, -3, 3, -4                         ; down
            dd 3, -2, 4, -3                         ; up
            dd 2, -2, 3, -3                         ; toward zero
i1234567    dd 1234567
iminus98765 dd -98765
cw_default  dw 0x037F
cw_single   dw 0x007F
control     dw 0
status      dw 0
            align 8
result      times 10 db 0
