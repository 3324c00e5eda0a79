; output: EGADRAW.BIN
; A boot sector for a machine with the IBM EGA and no video BIOS: it programs
; the miscellaneous output, sequencer, 6845-style CRTC, graphics controller
; and attribute controller itself for 320 x 200 in 16 colours (the BIOS's
; mode 0Dh on a 200-line monitor) and draws through the map mask: byte
; column k of every line holds colour k mod 16, so the screen shows bands
; eight pixels wide. Palette entry 15 holds 14h (light red on this monitor)
; instead of white, so the picture shows that the palette is read.
; Then it writes "STEP 1" and a line feed to port 0xE9, waits for a key and
; writes "DONE".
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

        mov dx, 0x3C2
        mov al, 0x23                    ; colour addresses, RAM on, 14 MHz clock
        out dx, al
        mov dx, 0x3C4
        mov si, sequencer
        mov cx, 5
        call out_indexed
        mov ax, 0x0300                  ; out of reset
        out dx, ax
        mov dx, 0x3D4
        mov cx, 25
        call out_indexed
        mov dx, 0x3CE
        mov cx, 9
        call out_indexed
        mov dx, 0x3DA
        in al, dx                       ; the attribute flip-flop to index
        mov dx, 0x3C0
        xor bl, bl
.attr:  mov al, bl
        out dx, al
        lodsb
        out dx, al
        inc bl
        cmp bl, 20
        jb .attr
        mov al, 0x20                    ; the palette back to the display
        out dx, al

        ; Plane p of byte column k is all ones when bit p of (k mod 16) is set.
        mov ax, 0xA000
        mov es, ax
        xor bp, bp
.plane: mov dx, 0x3C4
        mov al, 2
        out dx, al
        inc dx
        mov cx, bp
        mov al, 1
        shl al, cl
        out dx, al
        xor di, di
        mov bx, 200
.line:  xor si, si
.column:
        mov ax, si
        and al, 15
        shr al, cl
        and al, 1
        neg al
        stosb
        inc si
        cmp si, 40
        jb .column
        dec bx
        jnz .line
        inc bp
        cmp bp, 4
        jb .plane

        mov si, msg_1
        call print
        xor ah, ah
        int 0x16
        mov si, msg_done
        call print
.halt:
        hlt
        jmp .halt

; DX: an index port; CX registers from index 0, values at SI (advanced).
out_indexed:
        xor bl, bl
.next:  mov al, bl
        out dx, al
        inc dx
        lodsb
        out dx, al
        dec dx
        inc bl
        loop .next
        ret

print:
        lodsb
        test al, al
        jz .done
        out 0xE9, al
        jmp print
.done:
        ret

sequencer: db 0x01, 0x0B, 0x0F, 0x00, 0x06
crtc:      db 0x37, 0x27, 0x2D, 0x37, 0x30, 0x14, 0x04, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00
           db 0x00, 0x00, 0x00, 0xE1, 0x24, 0xC7, 0x14, 0x00, 0xE0, 0xF0, 0xE3, 0xFF
graphics:  db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF
attribute: db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07
           db 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x14
           db 0x01, 0x00, 0x0F, 0x00
msg_1:     db "STEP 1", 10, 0
msg_done:  db "DONE", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
