; output: MEMWIN.BIN
; A boot sector for looking at memory and video memory in the debugger:
; mode 13h with DAC entries 1-15 loaded from `palette`, sixteen vertical
; stripes of 20 pixels in colour indices 0-15, the text "KORVANE" at
; 0000:9000h, and a loop that increments the word at 0000:9100h and writes
; its low byte to port 80h. Every 256 rounds it writes the byte at 9000h and
; the word at 9100h as "%02X %04X" and a line feed to port E9h, then runs
; XCHG BX,BX (the magic breakpoint, when it is on).
        bits 16
        org 0x7C00

TEXT    equ 0x9000
COUNTER equ 0x9100

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov ax, 0x0013
        int 0x10
        ; DAC entries 1-15, three 6-bit values each.
        mov dx, 0x3C8
        mov al, 1
        out dx, al
        inc dx
        mov si, palette
        mov cx, 15 * 3
.dac:   lodsb
        out dx, al
        loop .dac
        ; Stripes: pixel x of every row takes index x / 20.
        push es
        mov ax, 0xA000
        mov es, ax
        xor di, di
        mov dx, 200
.row:   xor bx, bx
.pixel: mov ax, bx
        mov cl, 20
        div cl
        stosb
        inc bx
        cmp bx, 320
        jb .pixel
        dec dx
        jnz .row
        pop es
        ; The text and the counter.
        mov si, name
        mov di, TEXT
        mov cx, name_end - name
        rep movsb
        mov word [COUNTER], 0
.count: inc word [COUNTER]
        mov al, [COUNTER]
        out 0x80, al
        test al, al
        jnz .count
        mov al, [TEXT]
        call hex_byte
        mov al, ' '
        out 0xE9, al
        mov ax, [COUNTER]
        xchg al, ah
        call hex_byte
        xchg al, ah
        call hex_byte
        mov al, 10
        out 0xE9, al
        xchg bx, bx
        jmp .count

; AL as two hex digits to port E9h; keeps AX.
hex_byte:
        push ax
        push ax
        shr al, 4
        call .digit
        pop ax
        and al, 0x0F
        call .digit
        pop ax
        ret
.digit: add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '0' - 10
.out:   out 0xE9, al
        ret

name:   db "KORVANE"
name_end:
; Entries 1-15 (6-bit red, green, blue): no two alike, none black.
palette:
        db 63, 0, 0
        db 0, 63, 0
        db 0, 0, 63
        db 63, 63, 0
        db 0, 63, 63
        db 63, 0, 63
        db 63, 32, 0
        db 32, 0, 63
        db 0, 32, 16
        db 48, 48, 48
        db 16, 16, 40
        db 40, 16, 16
        db 16, 40, 16
        db 63, 63, 63
        db 24, 8, 56

        times 510 - ($ - $$) db 0
        dw 0xAA55
