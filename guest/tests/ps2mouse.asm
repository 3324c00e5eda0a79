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

start:
        call ps2_open
        jc finish
        mov si, txt_ready
        call print_str

packet: call ps2_packet
        mov [flags], al
        add [sum_x], bx
        add [sum_y], cx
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

%include "ps2aux.inc"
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
