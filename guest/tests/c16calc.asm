; output: C16CALC.COM
; Workload: 16-bit real-mode code as a DOS compiler emits it. Each pass
; runs 4096 steps of arithmetic through near calls and far calls (a far
; pointer in memory, as a large-model compiler calls), 16-bit MUL, IMUL,
; DIV and IDIV and their 32-bit forms through the operand-size prefix,
; byte lookups with XLAT and word lookups through [BX+SI] in tables on the
; code's own page, and variables in a far data segment reached through ES.
%define NAME "C16CALC"
PASSES equ 200
STEPS equ 4096

%include "corpus16.inc"

setup:
        ; the byte table: a permutation; the word table: squares mod 65521
        xor bx, bx
.fill:  mov al, bl
        mov ah, 167
        mul ah
        add al, 13
        mov [bytes + bx], al
        mov ax, bx
        mul ax
        mov cx, 65521
        div cx
        mov di, bx
        shl di, 1
        mov [words + di], dx
        inc bx
        cmp bx, 256
        jb .fill
        mov ax, cs
        mov [far_target + 2], ax
        mov es, [far1]
        mov dword [es:0], 0x9E3779B9    ; the far variables
        mov dword [es:4], 1
        push ds
        pop es
        ret

pass:
        push bp
        mov es, [far1]
        mov cx, STEPS
        mov si, bp
.step:  mov ax, si
        call near_mix
        call far [far_target]
        ; 16-bit MUL and DIV, byte and word lookups
        mov bx, bytes
        and al, 0xFF
        xlat
        movzx di, al
        shl di, 1
        add ax, [words + di]
        mov bx, 251
        xor dx, dx
        div bx
        add [acc16], dx
        mov ax, [acc16]
        imul word [small]
        add [acc16 + 2], ax
        adc [acc16 + 2], dx
        ; the 32-bit forms
        mov eax, [es:0]
        mov ebx, eax
        mul ebx
        xor eax, edx
        mov [es:0], eax
        mov ebx, [es:4]
        imul ebx, eax
        or ebx, 1
        mov [es:4], ebx
        xor edx, edx
        mov eax, [sum]
        div ebx
        add [sum], edx
        mov ax, [acc16]
        cwd
        mov bx, 7
        idiv bx
        add [acc16 + 2], dx
        inc si
        dec cx
        jnz .step
        mov eax, [sum]
        rol eax, 5
        add eax, [acc16]
        add eax, [es:0]
        mov [sum], eax
        push ds
        pop es
        pop bp
        ret

; AX folded with BP: the near call a compiler makes for a small function.
near_mix:
        push bp
        mov bp, sp
        push si
        mov si, ax
        shl si, 3
        sub si, ax
        xor ax, si
        add ax, [bp + 0]
        pop si
        pop bp
        ret

; The far routine: AX folded with the far variable.
far_mix:
        push bp
        mov bp, sp
        add ax, [es:4]
        rol ax, 3
        pop bp
        retf

far_target: dw far_mix, 0
small:      dw -7
acc16:      dw 0, 0
bytes:      times 256 db 0
words:      times 256 dw 0
