; output: MODESET.BIN
; A boot sector that walks the display through BIOS mode sets: 80 x 25 text
; (mode 3), 640 x 480 planar (mode 12h), 320 x 200 in 256 colours (mode 13h)
; and back to text. After each mode set it draws a few known pixels, writes
; "MODE xx" and a line feed to the 0xE9 console and waits for a key, so the
; host can look at the finished frame before the next mode is set.
        bits 16
        org 0x7C00

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld

        ; Mode 3. Row 1: a full block (0xDB) yellow on black, then a blank
        ; white on red, away from the BIOS cursor on row 0.
        mov ax, 0x0003
        int 0x10
        call draw_text
        mov si, msg_03
        call report

        ; Mode 12h: three pixels through the BIOS (AH=0Ch): red at the top
        ; left, light blue at (100, 50), yellow at the bottom right.
        mov ax, 0x0012
        int 0x10
        mov ax, 0x0C04
        xor cx, cx
        xor dx, dx
        call put_pixel
        mov ax, 0x0C09
        mov cx, 100
        mov dx, 50
        call put_pixel
        mov ax, 0x0C0E
        mov cx, 639
        mov dx, 479
        call put_pixel
        mov si, msg_12
        call report

        ; Mode 13h: DAC 200 becomes (63, 32, 0) through AX=1010h, then bytes
        ; straight into A000: colour 4 at (0, 0), 200 at (160, 100) and 14 at
        ; (319, 199).
        mov ax, 0x0013
        int 0x10
        mov ax, 0x1010
        mov bx, 200
        mov dh, 63
        mov ch, 32
        mov cl, 0
        int 0x10
        push es
        mov ax, 0xA000
        mov es, ax
        mov byte [es:0], 4
        mov byte [es:100 * 320 + 160], 200
        mov byte [es:199 * 320 + 319], 14
        pop es
        mov si, msg_13
        call report

        ; Text again: nothing of the 256-colour geometry may stay behind.
        mov ax, 0x0003
        int 0x10
        call draw_text
        mov si, msg_03
        call report

        mov si, msg_done
        call print
.halt:
        hlt
        jmp .halt

; Writes the two known cells of row 1 of the text page.
draw_text:
        push es
        mov ax, 0xB800
        mov es, ax
        mov word [es:160], 0x0EDB
        mov word [es:162], 0x4F20
        pop es
        ret

; AH=0Ch write pixel: AL colour, CX column, DX row, page 0.
put_pixel:
        xor bx, bx
        int 0x10
        ret

; Prints DS:SI to the 0xE9 console, then waits for a key.
report:
        call print
        xor ah, ah
        int 0x16
        ret

print:
        lodsb
        test al, al
        jz .done
        out 0xE9, al
        jmp print
.done:
        ret

msg_03:   db "MODE 03", 10, 0
msg_12:   db "MODE 12", 10, 0
msg_13:   db "MODE 13", 10, 0
msg_done: db "DONE", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
