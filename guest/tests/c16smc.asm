; output: C16SMC.COM
; Workload: 16-bit real-mode code that rewrites its own inner loop, as games
; patch constants into their blitters and scalers: each step stores the
; values of its next computation into the immediates of the instructions
; below the stores (ADD r16,imm16, MOV r16,imm16, XOR AX,imm16, CMP r16,imm8
; and a byte MOV), then runs them, so every pass runs code that was
; different a few instructions earlier.
%define NAME "C16SMC"
PASSES equ 200
STEPS equ 4096

%include "corpus16.inc"

setup:
        ret

pass:
        push bp
        mov cx, STEPS
        mov si, bp
        xor dx, dx
        xor di, di
.step:  mov ax, si
        imul ax, ax, 25173
        add ax, 13849
        mov si, ax
        mov [.add_k + 2], ax            ; add dx, imm16 (81 C2 iw)
        xor ax, 0x5A5A
        mov [.mov_k + 1], ax            ; mov bx, imm16 (BB iw)
        mov [.cmp_k + 2], al            ; cmp bx, imm8 (83 FB ib), sign-extended
        rol ax, 3
        mov [.xor_k + 1], ax            ; xor ax, imm16 (35 iw)
        mov [.byte_k + 1], ah           ; mov cl, imm8 (B1 ib)
.add_k: add dx, strict word 0
.mov_k: mov bx, strict word 0
.cmp_k: cmp bx, strict byte 0
        jl .less
        add dx, bx
.less:  adc di, dx
.xor_k: xor ax, strict word 0
        add di, ax
        push cx
.byte_k:
        mov cl, 0
        rol dx, cl
        pop cx
        dec cx
        jnz .step
        movzx eax, dx
        shl eax, 16
        mov ax, di
        add [sum], eax
        rol dword [sum], 3
        pop bp
        ret
