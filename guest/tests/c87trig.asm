; output: C87TRIG.BIN
; Workload: x87 code with a transcendental now and then, in flat 32-bit
; code at extended precision. Each pass steps a point round a curve 1024
; times with polynomial and rational arithmetic (FMUL, FADD, FDIVR, FSCALE,
; FRNDINT, FPREM), taking FSIN and FCOS of its angle every 16th step and
; FPATAN of its coordinates every 64th; the sum folds FIST values of the
; results scaled by 4096, so that it keeps to what every correctly rounded
; unit agrees on. Without a coprocessor the passes do nothing and the sum
; stays 0.
%define NAME "C87TRIG"
SECTORS equ 2
PASSES equ 40
STEPS equ 1024

%include "corpus32.inc"

setup:  jmp x87_setup

pass:
        cmp byte [have_fpu], 0
        je .none
        push ebp
        mov [scratch], ebp
        fild dword [scratch]
        fmul qword [step_angle]
        fstp qword [angle]
        xor ebp, ebp
        mov ecx, STEPS
.step:  ; angle = angle + 0.01 reduced modulo 2 pi with FPREM
        fld qword [two_pi]
        fld qword [angle]
        fadd qword [step_angle]
.reduce:
        fprem
        fnstsw ax
        test ah, 4                      ; C2: not yet complete
        jnz .reduce
        fstp qword [angle]
        fstp st0
        ; the point: r = 1 + angle^2 / (3 + angle), x = r * c, y = r * s,
        ; with c and s from a short polynomial between the exact ones
        fld qword [angle]
        fld st0
        fmul st0, st0
        fld st1
        fadd qword [three]
        fdivp st1, st0
        fld1
        faddp st1, st0                  ; r angle
        test ecx, 15
        jnz .poly
        fld st1
        fsin
        fld st2
        fcos                            ; c s r angle
        jmp .point
.poly:  fld st1                         ; a r angle: c = 1 - a^2/2, s = a - a^3/6
        fmul st0, st0
        fld st0
        fmul qword [half]
        fld1
        fsubrp st1, st0                 ; c a^2 r angle
        fxch st1
        fmul st0, st3
        fdiv qword [six]
        fsubr st0, st3                  ; s c r angle
        fxch st1                        ; c s r angle
.point: fmul st0, st2
        fstp qword [px]
        fmul st0, st1
        fstp qword [py]
        fstp st0
        fstp st0
        test ecx, 63
        jnz .fold
        fld qword [py]
        fld qword [px]
        fpatan
        fmul qword [scale]
        fistp dword [scratch]
        add ebp, [scratch]
.fold:  fld qword [px]
        fmul qword [scale]
        frndint
        fistp dword [scratch]
        rol ebp, 3
        xor ebp, [scratch]
        fld qword [py]
        fld1
        fscale
        fstp st1
        fmul qword [scale]
        fistp dword [scratch]
        add ebp, [scratch]
        dec ecx
        jnz .step
        rol edx, 13
        add edx, ebp
        pop ebp
.none:  ret

        align 8
step_angle: dq 0.01
two_pi: dq 6.283185307179586
three:  dq 3.0
half:   dq 0.5
six:    dq 6.0
scale:  dq 4096.0
angle:  dq 0
px:     dq 0
py:     dq 0
scratch: dd 0

        times 512 * (SECTORS + 1) - ($ - $$) db 0
