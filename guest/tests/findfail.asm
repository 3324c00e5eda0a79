; A resident stand-in for a directory that cannot be read, for XCOPY's
; test: the third INT 21h AH=4Fh (find next) after it is loaded fails with
; error 1Fh (general failure) instead of reaching DOS; every other call,
; and every find next after that one, goes to DOS as before.
        bits 16
        cpu 386
        org 0x100

        jmp install

handler:
        cmp ah, 0x4F
        jne .chain
        cmp byte [cs:left], 0
        je .chain
        dec byte [cs:left]
        jnz .chain
        mov ax, 0x1F
        push bp
        mov bp, sp
        or byte [bp + 6], 1             ; CF in the caller's flags
        pop bp
        iret
.chain:
        jmp far [cs:old]
left:   db 3
old:    dd 0
resident_end:

install:
        mov ax, 0x3521
        int 0x21
        mov [old], bx
        mov [old + 2], es
        mov dx, handler
        mov ax, 0x2521
        int 0x21
        mov dx, (resident_end - $$ + 0x100 + 15) / 16
        mov ax, 0x3100
        int 0x21
