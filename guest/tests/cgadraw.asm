; output: CGADRAW.BIN
; A boot sector for a machine with the IBM CGA and no video BIOS: it programs
; the mode register, the colour register and the 6845 itself and fills both
; banks of the 16 KB at B800:
;   STEP 1  320 x 200, palette 1 with intensity; even lines 0x1B (pixels
;           0, 1, 2, 3), odd lines 0xE4 (3, 2, 1, 0)
;   STEP 2  640 x 200 with the colour burst on (the composite monitor in the
;           automatic choice); even lines 0xCC, odd lines 0xAA
;   STEP 3  640 x 200 with the burst off (the RGB monitor), white on black;
;           even lines 0xA0, odd lines 0x0F
; After each step it writes "STEP n" and a line feed to port 0xE9 and waits
; for a key; at the end it writes "DONE".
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
        mov ax, 0xB800
        mov es, ax

        mov si, mode_320
        call set_mode
        mov ax, 0x1B1B
        mov bx, 0xE4E4
        call fill
        mov si, msg_1
        call report

        mov si, mode_640
        call set_mode
        mov ax, 0xCCCC
        mov bx, 0xAAAA
        call fill
        mov si, msg_2
        call report

        mov byte [mode_640], 0x1E       ; the same mode with the burst off
        mov si, mode_640
        call set_mode
        mov ax, 0xA0A0
        mov bx, 0x0F0F
        call fill
        mov si, msg_3
        call report

        mov si, msg_done
        call print
.halt:
        hlt
        jmp .halt

; SI: the mode register, the colour register, then 6845 registers 0-15. The
; picture is off while the 6845 changes, as the BIOS does it.
set_mode:
        mov dx, 0x3D8
        lodsb
        mov ah, al
        and al, 0xF7
        out dx, al
        inc dx                          ; 0x3D9
        lodsb
        out dx, al
        mov dx, 0x3D4
        xor cx, cx
.next:  mov al, cl
        out dx, al
        inc dx
        lodsb
        out dx, al
        dec dx
        inc cx
        cmp cx, 16
        jb .next
        mov dx, 0x3D8
        mov al, ah
        out dx, al
        ret

; Even lines (the first 8 KB) with AX, odd lines (the second) with BX.
fill:
        xor di, di
        mov cx, 4096
        rep stosw
        mov ax, bx
        mov cx, 4096
        rep stosw
        ret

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

mode_320: db 0x0A, 0x30
          db 0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0
mode_640: db 0x1A, 0x0F
          db 0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0
msg_1:    db "STEP 1", 10, 0
msg_2:    db "STEP 2", 10, 0
msg_3:    db "STEP 3", 10, 0
msg_done: db "DONE", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
