; output: SERMOUSE.COM
; A Microsoft serial mouse on COM1 read straight from the UART, with no
; driver: 1200 baud, 7 data bits, no parity, one stop bit, interrupts off.
; RTS is dropped and raised again, which makes the mouse say who it is with
; an "M"; then every three-byte packet is summed. After each packet a line
; "SER X=x Y=y B=b" gives the running sums (y grows downwards, as the mouse
; sends it) and the buttons (1 left, 2 right). The program ends with
; "SER OK" once the left button has gone down and up again, or "SER FAIL n":
; 1 nothing came after RTS rose, 2 the first byte was not "M".
        bits 16
        cpu 386
        org 0x100

COM1 equ 0x3F8

start:
        mov dx, COM1 + 1            ; no UART interrupts
        xor al, al
        out dx, al
        mov dx, COM1 + 3            ; divisor 96: 1200 baud
        mov al, 0x80
        out dx, al
        mov dx, COM1
        mov al, 96
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM1 + 3            ; 7N1
        mov al, 0x02
        out dx, al
        mov dx, COM1 + 4            ; RTS and DTR low, then high
        xor al, al
        out dx, al
        mov cx, 2
        call wait_ticks
        call drain
        mov al, 0x03
        out dx, al

        mov byte [failure], 1
        call read_byte
        jc finish
        mov byte [failure], 2
        cmp al, 'M'
        jne finish
        mov byte [failure], 0
        mov si, txt_ready
        call print_str

packet: call read_wait
        test al, 0x40               ; the first byte of a packet has bit 6 set
        jz packet
        mov [flags], al
        call read_wait
        mov bl, al
        call read_wait
        mov cl, al
        ; x = bits 1-0 of the first byte above the six of the second.
        mov al, [flags]
        shl al, 6
        and bl, 0x3F
        or al, bl
        cbw
        add [sum_x], ax
        mov al, [flags]
        shl al, 4
        and al, 0xC0
        and cl, 0x3F
        or al, cl
        cbw
        add [sum_y], ax
        xor cl, cl
        test byte [flags], 0x20
        jz .noleft
        or cl, 1
.noleft:
        test byte [flags], 0x10
        jz .noright
        or cl, 2
.noright:
        mov [buttons], cl
        mov si, txt_x
        mov ax, [sum_x]
        mov bx, [sum_y]
        call print_sums
        test byte [buttons], 1
        jz .up
        mov byte [pressed], 1
        jmp packet
.up:    cmp byte [pressed], 0
        je packet
finish: mov si, txt_name
        mov al, [failure]
        jmp report_exit

; drain: throws away whatever the UART holds.
drain:
        push ax
        push dx
.more:  mov dx, COM1 + 5
        in al, dx
        test al, 0x01
        jz .done
        mov dx, COM1
        in al, dx
        jmp .more
.done:  pop dx
        pop ax
        ret

; read_byte: the next byte within about half a second; carry set when none.
read_byte:
        push cx
        push dx
        mov cx, 10
.tick:  mov dx, COM1 + 5
        in al, dx
        test al, 0x01
        jnz .take
        push cx
        mov cx, 1
        call wait_ticks
        pop cx
        loop .tick
        stc
        jmp .done
.take:  mov dx, COM1
        in al, dx
        clc
.done:  pop dx
        pop cx
        ret

; read_wait: waits as long as it takes for the next byte.
read_wait:
        push dx
.poll:  mov dx, COM1 + 5
        in al, dx
        test al, 0x01
        jz .poll
        mov dx, COM1
        in al, dx
        pop dx
        ret

%include "testlib.inc"
%include "mousesum.inc"

failure db 0
pressed db 0
flags   db 0
buttons db 0
sum_x   dw 0
sum_y   dw 0
txt_name  db "SER", 0
txt_ready db "SER READY", 10, 0
txt_x     db "SER X=", 0
