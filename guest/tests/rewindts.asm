; output: REWINDTS.BIN
; A boot sector for the rewind tests: a machine whose state changes every
; frame in several ways. Its own IRQ 0 handler counts timer ticks before the
; BIOS's; the main loop rewrites 32 KiB at 2000:0000 with a pattern driven by
; the tick and loop counts, scatters one byte a pass over 64 KiB at
; 3000:0000, and keeps each key typed in a ring at 0000:0700 (count at
; 0000:06FE). The pass count shows in the top-left text cells, and each new
; tick is written to sector 2 of the first hard disk (and kept at
; 0000:06FC). The guest console (port 0xE9) gets "REWIND READY" once.
        bits 16
        org 0x7C00

start:
        jmp 0:.flat                                 ; CS = 0 whatever the BIOS used
.flat:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, [8 * 4]
        mov [old_int8], ax
        mov ax, [8 * 4 + 2]
        mov [old_int8 + 2], ax
        mov word [8 * 4], timer
        mov word [8 * 4 + 2], 0
        sti
        cld

        mov si, ready
.print:
        lodsb
        test al, al
        jz main
        out 0xE9, al
        jmp .print

main:
        mov ax, 0x2000
        mov es, ax
        xor di, di
        mov cx, 0x4000
        mov ax, [ticks]
        mov bx, [loops]
.fill:
        stosw
        add ax, bx
        inc ax
        loop .fill

        mov ax, 0x3000
        mov es, ax
        mov di, [loops]
        imul di, di, 97
        mov al, [ticks]
        mov [es:di], al
        inc word [loops]

        ; The pass count on screen, so each frame's picture differs.
        mov ax, 0xB800
        mov es, ax
        mov ax, [loops]
        mov [es:0], al
        mov [es:2], ah

        ; On each new timer tick, sector 2 of the first hard disk gets the
        ; tick count (no disk: the BIOS refuses and nothing changes).
        mov ax, [ticks]
        cmp ax, [written]
        je .keys
        mov [written], ax
        mov [0x06FC], ax
        push ds
        pop es
        mov di, 0x8000
        mov cx, 256
        rep stosw
        mov ax, 0x0301
        mov cx, 0x0002
        mov dx, 0x0080
        mov bx, 0x8000
        int 0x13
.keys:

        mov ah, 1
        int 0x16
        jz main
        xor ah, ah
        int 0x16
        mov bx, [0x06FE]
        and bx, 0xFF
        mov [0x0700 + bx], al
        inc word [0x06FE]
        jmp main

timer:
        push ds
        push ax
        xor ax, ax
        mov ds, ax
        inc word [ticks]
        pop ax
        pop ds
        jmp far [cs:old_int8]

ticks:    dw 0
written:  dw 0
loops:    dw 0
old_int8: dd 0
ready:    db "REWIND READY", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
