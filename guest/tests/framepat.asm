; output: FRAMEPAT.BIN
; A boot sector for the recording tests: mode 13h with a fixed background
; (pixel x, y has colour (x + 2 * y) mod 256, so every colour shows) and a
; frame number counted from the vertical retrace. Each retrace, with
; interrupts off, the number (16 bits) is drawn as 16 blocks of 8 x 8 pixels
; along the top-left edge, highest bit first: colour 15 for a 1, colour 0 for
; a 0. The blocks are written right at the retrace's start, long before the
; beam reaches the top line, so a frame never shows half a number. The guest
; console (port 0xE9) gets "FRAMES READY" once the background is drawn.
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
        sti
        cld
        mov ax, 0x0013
        int 0x10
        cli

        ; The background.
        mov ax, 0xA000
        mov es, ax
        xor di, di
        xor dx, dx                                  ; y
.row:
        mov al, dl
        add al, al                                  ; 2y
        mov cx, 320
.pixel:
        stosb
        inc al
        loop .pixel
        inc dx
        cmp dx, 200
        jb .row

        mov si, ready
.print:
        lodsb
        test al, al
        jz frames
        out 0xE9, al
        jmp .print

frames:
        xor bp, bp                                  ; the frame number
.next:
        mov dx, 0x3DA
.leave:                                             ; a retrace already running is not counted
        in al, dx
        test al, 8
        jnz .leave
.wait:
        in al, dx
        test al, 8
        jz .wait
        inc bp

        ; 16 blocks: bit 15 at x 0-7, bit 0 at x 120-127, rows 0-7.
        xor di, di
        mov bx, bp
        mov cx, 16
.block:
        xor ax, ax
        shl bx, 1
        jnc .colour
        mov ax, 0x0F0F
.colour:
        push cx
        push di
        mov cx, 8
.line:
        stosw
        stosw
        stosw
        stosw
        add di, 320 - 8
        loop .line
        pop di
        pop cx
        add di, 8
        loop .block
        jmp .next

ready:  db "FRAMES READY", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
