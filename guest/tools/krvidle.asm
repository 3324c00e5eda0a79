; output: KRVIDLE.SYS
; Idle driver: halts the processor while DOS waits for a key (INT 2Ah
; AH=84h) and while the command-line editor gives up its time slice
; (INT 2Fh AX=1680h from the segment of an installed DOSKEY).
        bits 16
        cpu 386
        org 0

%include "dostool.inc"

        dd 0xFFFFFFFF                   ; next driver
        dw 0x8000                       ; character device
        dw strategy
        dw interrupt
        db "KRVIDLE$"

request:        dd 0
old_2a:         dd 0
old_2f:         dd 0

        DRIVER_STRATEGY
        DRIVER_INTERRUPT init

int_2a: cmp ah, 0x84
        jne .chain
        sti
        hlt
.chain: jmp far [cs:old_2a]

int_2f: cmp ax, 0x1680
        jne .chain
        push ax
        push es
        push bp
        mov ax, 0x4800                  ; DOSKEY installed?
        int 0x2F
        test al, al
        jz .done
        mov bp, sp
        mov ax, es
        cmp ax, [bp+8]                  ; the caller's code segment
        jne .done
        sti
        hlt
.done:  pop bp
        pop es
        pop ax
.chain: jmp far [cs:old_2f]

resident_end:

init:   push ax
        push es
        DRIVER_KEEP bx, resident_end
        xor ax, ax
        mov es, ax
        cli
        HOOK_IVT 0x2A, old_2a, int_2a
        HOOK_IVT 0x2F, old_2f, int_2f
        sti
        pop es
        pop ax
        jmp interrupt.out
