; A stand-in expanded-memory driver for MEM's test, resident: INT 67h
; answers AH=40h (status: good), AH=42h (256 pages in all, 100 of them
; free) and AH=46h (version 4.0), any other function with AH=84h (not
; supported). "EMMXXXX0" is at offset 10 of the segment its vector names,
; where programs look for an EMS driver.
        bits 16
        cpu 386
        org 0x100

        jmp install

        align 16
block:                                  ; the vector's segment starts here
        times 10 db 0
        db "EMMXXXX0"
handler:
        cmp ah, 0x40
        je .good
        cmp ah, 0x42
        je .pages
        cmp ah, 0x46
        je .version
        mov ah, 0x84
        iret
.pages: mov dx, 256
        mov bx, 100
.good:  xor ah, ah
        iret
.version:
        mov ax, 0x0040
        iret
resident_end:

install:
        mov ax, cs
        add ax, (block - $$ + 0x100) / 16
        push ds
        mov ds, ax
        mov dx, handler - block
        mov ax, 0x2567
        int 0x21
        pop ds
        mov dx, (resident_end - $$ + 0x100 + 15) / 16
        mov ax, 0x3100
        int 0x21
