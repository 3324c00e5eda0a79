; output: VBIOSMOD.BIN
; A boot floppy that sets every mode of the card's video BIOS through INT 10h
; (the EGA's and VGA's list when AH=12h BL=10h answers, else the CGA's) and,
; for each, writes to port 0xE9:
;   MODE mm AX aaaa BX bbbb   the mode set and what AH=0Fh then answers
;   BDA ..        bytes 449-44F, 450-451, 460-466, 484-488 of the data area
;   PIX nnnn      pixels of a 64 x 16 pattern drawn with AH=0Ch that AH=0Dh
;                 reads back wrongly (graphics modes)
;   CHR aaaa      AH=08h at row 3, column 0 after AH=09h wrote 'A' there
;   STEP n        then it waits for a key (the picture is complete)
; The pattern's pixel (x, y) has colour (x / 4 + y) AND the mode's colour
; mask. Text: 'A' x3 with attribute 1Fh (AH=09h) at row 3, "Hi" by AH=0Eh
; after them, "OK" with attribute 2Fh by AH=13h at row 4, column 5.
; In mode 04h three more steps follow, each after a key: palette 0 without
; intensity (AH=0Bh BH=1 BL=0, BH=0 BL=0), palette 0 bright (BL=10h), then
; palette 1 bright. On the EGA, mode 0Dh gets palette register 15 = 04h
; (AH=10h AL=00h) for one more step, and mode 03h with the 8x8 font
; (AX=1112h) prints "ROWS rr" from AX=1130h and one more step. "DONE" ends.
        bits 16
        org 0x7C00

SECTORS equ 6

%include "bootload.inc"

main:
        mov ax, 0x1200
        mov bx, 0xFF10
        int 0x10
        mov si, cga_modes
        cmp bl, 0x10
        je .cga
        mov si, ega_modes
        mov byte [ega], 1
.cga:   mov [list], si
        call clip_checks
.mode:  mov si, [list]
        lodsb
        cmp al, 0xFF
        je .done
        mov [list], si
        mov [mode], al
        call one_mode
        jmp .mode
.done:  mov si, msg_done
        call print
.halt:  hlt
        jmp .halt

one_mode:
        xor ah, ah
        mov al, [mode]
        int 0x10
        mov si, msg_mode
        call print
        mov al, [mode]
        call print_byte
        mov ah, 0x0F
        int 0x10
        mov si, msg_ax
        call print
        call print_word
        mov si, msg_bx
        call print
        mov ax, bx
        call print_word
        call newline

        ; text through the BIOS
        mov ah, 0x02
        xor bh, bh
        mov dx, 0x0300
        int 0x10
        mov ax, 0x0941
        mov bx, 0x001F
        mov cx, 3
        int 0x10
        mov ah, 0x02
        mov dx, 0x0303
        int 0x10
        mov ax, 0x0E48
        mov bl, 0x03
        int 0x10
        mov ax, 0x0E69
        int 0x10
        mov ax, 0x1301
        mov bx, 0x002F
        mov cx, 2
        mov dx, 0x0405
        push cs
        pop es
        mov bp, text_ok
        int 0x10

        call pattern
        call dump_bda
        mov ah, 0x02
        xor bh, bh
        mov dx, 0x0300
        int 0x10
        mov ah, 0x08
        int 0x10
        mov si, msg_chr
        call print
        call print_word
        call newline
        call step

        cmp byte [mode], 4
        jne .n4
        mov ax, 0x0B00
        mov bx, 0x0100
        int 0x10
        mov bx, 0x0000
        int 0x10
        call step
        mov ax, 0x0B00
        mov bx, 0x0010
        int 0x10
        call step
        mov ax, 0x0B00
        mov bx, 0x0101
        int 0x10
        call step
.n4:    cmp byte [ega], 0
        je .out
        cmp byte [mode], 0x0D
        jne .nd
        mov ax, 0x1000
        mov bx, 0x040F
        int 0x10
        call step
.nd:    cmp byte [mode], 3
        jne .out
        mov ax, 0x1112
        xor bl, bl
        int 0x10
        mov ax, 0x1130
        xor bh, bh
        int 0x10
        mov si, msg_rows
        call print
        mov al, dl
        call print_byte
        call newline
        call dump_bda
        call step
.out:   ret

; In mode 03h: modes the card lacks are refused (07h, and 13h or 0Dh), and
; counts and windows past the screen stay on page 0.
;   REFUSED aaaa aaaa   AH=0Fh after each refused mode
;   CLIP mmmm mmmm cccc page 1's first word after AH=09h with 5000 characters
;                       at row 24, column 70, and after AH=06h with the window
;                       (0,0)-(255,255); then cell (24,79)
clip_checks:
        mov ax, 0x0003
        int 0x10
        mov si, msg_refused
        call print
        mov ax, 0x0007
        int 0x10
        mov ah, 0x0F
        int 0x10
        call print_word
        mov al, ' '
        call print_char
        mov ax, 0x000D                  ; the CGA has no 0Dh
        cmp byte [ega], 0
        je .r
        mov al, 0x13                    ; the EGA has no 13h
.r:     int 0x10
        mov ah, 0x0F
        int 0x10
        call print_word
        call newline
        push es
        mov ax, 0xB800
        mov es, ax
        mov word [es:0x1000], 0x5A5A
        mov ah, 0x02
        xor bh, bh
        mov dx, 0x1846
        int 0x10
        mov ax, 0x0958
        mov bx, 0x0007
        mov cx, 5000
        int 0x10
        mov si, msg_clip
        call print
        mov ax, [es:0x1000]
        call print_word
        mov al, ' '
        call print_char
        mov ax, 0x0600
        mov bh, 0x47
        xor cx, cx
        mov dx, 0xFFFF
        int 0x10
        mov ax, [es:0x1000]
        call print_word
        mov al, ' '
        call print_char
        mov ax, [es:0x0F9E]
        call print_word
        call newline
        pop es
        ret

; The pattern drawn and read back in graphics modes.
pattern:
        mov al, [mode]
        mov byte [mask], 3
        cmp al, 4
        je .g
        cmp al, 5
        je .g
        mov byte [mask], 1
        cmp al, 6
        je .g
        mov byte [mask], 15
        cmp al, 0x0D
        jae .g
        ret
.g:     xor dx, dx
.y:     xor cx, cx
.x:     call colour
        mov ah, 0x0C
        xor bh, bh
        int 0x10
        inc cx
        cmp cx, 64
        jb .x
        inc dx
        cmp dx, 16
        jb .y
        xor di, di
        xor dx, dx
.ry:    xor cx, cx
.rx:    mov ax, 0x0DFF                  ; AL must come back from the BIOS
        xor bh, bh
        int 0x10
        mov bl, al
        call colour
        cmp al, bl
        je .ok
        inc di
.ok:    inc cx
        cmp cx, 64
        jb .rx
        inc dx
        cmp dx, 16
        jb .ry
        mov si, msg_pix
        call print
        mov ax, di
        call print_word
        call newline
        ret

; CX, DX -> AL the pattern's colour.
colour:
        mov ax, cx
        shr ax, 2
        add ax, dx
        and al, [mask]
        ret

dump_bda:
        mov si, msg_bda
        call print
        push ds
        mov ax, 0x40
        mov ds, ax
        mov si, bda_list
.b:     mov bx, [cs:si]
        cmp bx, 0xFFFF
        je .e
        mov al, [bx]
        call print_byte
        mov al, ' '
        call print_char
        add si, 2
        jmp .b
.e:     pop ds
        call newline
        ret

step:
        mov si, msg_step
        call print
        inc byte [steps]
        mov al, [steps]
        call print_byte
        call newline
        xor ah, ah
        int 0x16
        ret

newline:
        push ax
        mov al, 10
        call print_char
        pop ax
        ret

print_char:
        out 0xE9, al
        ret

%include "hexout.inc"

bda_list:   dw 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51
            dw 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66
            dw 0x84, 0x85, 0x86, 0x87, 0x88, 0xFFFF
cga_modes:  db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF
ega_modes:  db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0D, 0x0E, 0x0F, 0x10, 0xFF
text_ok:    db "OK"
msg_mode:   db "MODE ", 0
msg_ax:     db " AX ", 0
msg_bx:     db " BX ", 0
msg_bda:    db "BDA ", 0
msg_pix:    db "PIX ", 0
msg_chr:    db "CHR ", 0
msg_rows:   db "ROWS ", 0
msg_step:   db "STEP ", 0
msg_refused: db "REFUSED ", 0
msg_clip:   db "CLIP ", 0
msg_done:   db "DONE", 10, 0
ega:        db 0
steps:      db 0
mode:       db 0
mask:       db 0
list:       dw 0

        times 512 + SECTORS * 512 - ($ - $$) db 0
