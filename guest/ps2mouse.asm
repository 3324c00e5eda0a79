; output: PS2MOUSE.COM
; The PS/2 mouse read straight from the keyboard controller, with no mouse
; driver and no BIOS help: the aux interrupt is switched off in the
; controller's command byte so that nothing else takes the bytes, the mouse
; is set to defaults, resolution 3 (8 counts a millimetre, one packet count
; per host count) and reporting, and every packet is summed. After each
; packet a line "PS2 X=x Y=y B=b" gives the running sums (PS/2 y grows
; upwards) and the buttons. The program ends with "PS2 OK" once the left
; button has gone down and up again, or "PS2 FAIL n" when the mouse did not
; acknowledge command n (1 defaults, 2 resolution, 3 its value, 4 reporting).
        bits 16
        cpu 386
        org 0x100

KBC_DATA equ 0x60
KBC_STAT equ 0x64

start:
        ; Command byte 45h: translation, system flag, keyboard interrupt on,
        ; both clocks on, aux interrupt off. Written rather than read, since
        ; reading it would hand the BIOS keyboard handler a stray byte.
        mov al, 0x60
        call kbc_command
        mov al, 0x45
        call kbc_write
        mov al, 0xA8                ; enable the aux port
        call kbc_command

        mov byte [failure], 1
        mov al, 0xF6
        call mouse_command
        jc finish
        mov byte [failure], 2
        mov al, 0xE8
        call mouse_command
        jc finish
        mov byte [failure], 3
        mov al, 3
        call mouse_command
        jc finish
        mov byte [failure], 4
        mov al, 0xF4
        call mouse_command
        jc finish
        mov byte [failure], 0
        mov si, txt_ready
        call print_str

packet: call read_aux
        test al, 0x08               ; every first byte has bit 3 set
        jz packet
        mov [flags], al
        call read_aux
        mov bl, al
        call read_aux
        mov cl, al
        ; Nine-bit counts: the sign bits are in the first byte.
        movzx bx, bl
        test byte [flags], 0x10
        jz .xpos
        or bx, 0xFF00
.xpos:  add [sum_x], bx
        movzx cx, cl
        test byte [flags], 0x20
        jz .ypos
        or cx, 0xFF00
.ypos:  add [sum_y], cx
        mov si, txt_x
        mov ax, [sum_x]
        mov bx, [sum_y]
        mov cl, [flags]
        and cl, 7
        call print_sums
        test byte [flags], 1
        jz .up
        mov byte [pressed], 1
        jmp packet
.up:    cmp byte [pressed], 0
        je packet
finish: mov si, txt_name
        mov al, [failure]
        jmp report_exit

; kbc_command: AL to the controller's command port once it takes input.
kbc_command:
        call wait_input
        out KBC_STAT, al
        ret

; kbc_write: AL to the data port once the controller takes input.
kbc_write:
        call wait_input
        out KBC_DATA, al
        ret

wait_input:
        push ax
.busy:  in al, KBC_STAT
        test al, 0x02
        jnz .busy
        pop ax
        ret

; mouse_command: AL to the mouse; carry set unless it answers FAh.
mouse_command:
        push ax
        mov al, 0xD4
        call kbc_command
        pop ax
        call kbc_write
        call read_byte
        jc .done
        cmp al, 0xFA
        je .done
        stc
.done:  ret

; read_byte: the next byte of the controller within about half a second;
; carry set when none came.
read_byte:
        push cx
        push dx
        mov dx, 40
.outer: mov cx, 0xFFFF
.poll:  in al, KBC_STAT
        test al, 0x01
        jnz .take
        loop .poll
        dec dx
        jnz .outer
        stc
        jmp .done
.take:  in al, KBC_DATA
        clc
.done:  pop dx
        pop cx
        ret

; read_aux: waits for the next byte from the mouse (status bits 0 and 5);
; keyboard bytes are left to the BIOS.
read_aux:
        in al, KBC_STAT
        and al, 0x21
        cmp al, 0x21
        jne read_aux
        in al, KBC_DATA
        ret

%include "testlib.inc"
%include "mousesum.inc"

failure db 0
pressed db 0
flags   db 0
sum_x   dw 0
sum_y   dw 0
txt_name  db "PS2", 0
txt_ready db "PS2 READY", 10, 0
txt_x     db "PS2 X=", 0
