; output: KRVIDLE.SYS
; Idle driver: halts the processor while DOS waits for a key (INT 2Ah
; AH=84h) and while the command-line editor gives up its time slice
; (INT 2Fh AX=1680h from the segment of an installed DOSKEY).
        bits 16
        cpu 386
        org 0

        dd 0xFFFFFFFF                   ; next driver
        dw 0x8000                       ; character device
        dw strategy
        dw interrupt
        db "KRVIDLE$"

request:        dd 0
old_2a:         dd 0
old_2f:         dd 0

strategy:
        mov [cs:request], bx
        mov [cs:request+2], es
        retf

interrupt:
        push ds
        push bx
        lds bx, [cs:request]
        mov word [bx+3], 0x0100         ; done
        cmp byte [bx+2], 0
        je init
.out:   pop bx
        pop ds
        retf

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
        mov word [bx+0x0E], resident_end
        mov [bx+0x10], cs
        xor ax, ax
        mov es, ax
        cli
        mov ax, [es:0x2A*4]
        mov [cs:old_2a], ax
        mov ax, [es:0x2A*4+2]
        mov [cs:old_2a+2], ax
        mov ax, [es:0x2F*4]
        mov [cs:old_2f], ax
        mov ax, [es:0x2F*4+2]
        mov [cs:old_2f+2], ax
        mov word [es:0x2A*4], int_2a
        mov [es:0x2A*4+2], cs
        mov word [es:0x2F*4], int_2f
        mov [es:0x2F*4+2], cs
        sti
        pop es
        pop ax
        jmp interrupt.out
