; output: MOUSEPTR.COM
; A graphics program with its own pointer, as mouse games without a driver
; draw one: mode 13h on a blue screen, the PS/2 mouse read from the keyboard
; controller, and an 11x16 white arrow moved one pixel per count (PS/2 y
; grows upwards, the screen's downwards), kept inside the screen. Every
; packet prints "PTR X=x Y=y" (the arrow's top-left pixel) through the
; guest tools port only, so the screen shows nothing but the arrow.
; "PTR READY" comes once the mouse reports; "PTR FAIL n" when it did not
; acknowledge command n.
        bits 16
        cpu 386
        org 0x100

SCREEN_W  equ 320
SCREEN_H  equ 200
ARROW_W   equ 11
ARROW_H   equ 16
BACKGROUND equ 1
POINTER   equ 15

start:
        mov byte [lib_port_only], 1
        mov ax, 0x0013
        int 0x10
        push word 0xA000
        pop es
        xor di, di
        mov al, BACKGROUND
        mov cx, SCREEN_W * SCREEN_H
        cld
        rep stosb

        call ps2_open
        jc finish
        mov al, POINTER
        call draw_arrow
        call print_position
        mov si, txt_ready
        call print_str

packet: call ps2_packet
        push cx
        mov al, BACKGROUND
        call draw_arrow
        pop cx
        ; x and y move by the counts, clamped so the arrow stays whole.
        mov ax, [pos_x]
        add ax, bx
        mov dx, SCREEN_W - ARROW_W
        call clamp
        mov [pos_x], ax
        mov ax, [pos_y]
        sub ax, cx
        mov dx, SCREEN_H - ARROW_H
        call clamp
        mov [pos_y], ax
        mov al, POINTER
        call draw_arrow
        call print_position
        jmp packet

finish: mov si, txt_name
        mov al, [failure]
        jmp report_exit

; clamp: AX signed, limited to 0..DX.
clamp:
        test ax, ax
        jns .low_ok
        xor ax, ax
.low_ok:
        cmp ax, dx
        jle .done
        mov ax, dx
.done:  ret

; draw_arrow: the arrow's set pixels in colour AL at pos_x, pos_y.
draw_arrow:
        pusha
        mov bx, [pos_y]
        imul di, bx, SCREEN_W
        add di, [pos_x]
        mov si, arrow
        mov cx, ARROW_H
.row:   mov dx, [si]
        add si, 2
        push di
        push cx
        mov cx, ARROW_W
.col:   shl dx, 1
        jnc .skip
        mov [es:di], al
.skip:  inc di
        loop .col
        pop cx
        pop di
        add di, SCREEN_W
        loop .row
        popa
        ret

; print_position: "PTR X=x Y=y".
print_position:
        push ax
        push si
        mov si, txt_x
        call print_str
        mov ax, [pos_x]
        call print_dec
        mov si, txt_y
        call print_str
        mov ax, [pos_y]
        call print_dec
        mov al, 10
        call print_char
        pop si
        pop ax
        ret

%include "ps2aux.inc"
%include "testlib.inc"

; The arrow, one word a row, its leftmost pixel in the top bit.
arrow   dw 1000000000000000b
        dw 1100000000000000b
        dw 1110000000000000b
        dw 1111000000000000b
        dw 1111100000000000b
        dw 1111110000000000b
        dw 1111111000000000b
        dw 1111111100000000b
        dw 1111111110000000b
        dw 1111111111000000b
        dw 1111111111100000b
        dw 1111110000000000b
        dw 1110111000000000b
        dw 1100111000000000b
        dw 1000011100000000b
        dw 0000011100000000b

failure db 0
pos_x   dw SCREEN_W / 2
pos_y   dw SCREEN_H / 2
txt_name  db "PTR", 0
txt_ready db "PTR READY", 10, 0
txt_x     db "PTR X=", 0
txt_y     db " Y=", 0
