; output: JOYTIME.COM
; Times the game port's first axis with the PIT: channel 2 counts down by
; one at 1,193,182 Hz (mode 2, its gate on, the speaker off); the count is
; latched before the write to port 201h that starts the one-shots and again
; once bit 0 drops. For every key pressed it prints "JOY T=n B=b": n the
; pulse in PIT counts, b the buttons held (bit 0 button 1 .. bit 3 button 4,
; from the port's switch bits, which read 0 when pressed). Escape ends it
; with "JOY OK"; a pulse that does not end within 65,535 polls prints
; "JOY T=NONE".
        bits 16
        cpu 386
        org 0x100

GAME_PORT equ 0x201

start:
        mov al, 0xB4                ; channel 2, low then high byte, mode 2
        out 0x43, al
        xor al, al
        out 0x42, al
        out 0x42, al
        in al, 0x61
        or al, 0x01                 ; gate on
        and al, 0xFD                ; speaker off
        out 0x61, al
        mov si, txt_ready
        call print_str

next:   xor ah, ah
        int 0x16
        cmp al, 27
        je done
        cli
        call latch
        mov bx, ax
        mov dx, GAME_PORT
        out dx, al
        mov cx, 0xFFFF
.poll:  in al, dx
        test al, 0x01
        jz .ended
        loop .poll
        sti
        mov si, txt_none
        call print_str
        jmp next
.ended: call latch
        sti
        sub bx, ax                  ; the counter counts down
        mov si, txt_t
        call print_str
        mov ax, bx
        call print_dec
        mov si, txt_b
        call print_str
        mov dx, GAME_PORT
        in al, dx
        not al
        shr al, 4
        xor ah, ah
        call print_dec
        mov al, 10
        call print_char
        jmp next

done:   mov si, txt_name
        xor al, al
        jmp report_exit

; latch: AX = channel 2's count now.
latch:  mov al, 0x80
        out 0x43, al
        in al, 0x42
        mov ah, al
        in al, 0x42
        xchg al, ah
        ret

%include "testlib.inc"

txt_name  db "JOY", 0
txt_ready db "JOY READY", 10, 0
txt_none  db "JOY T=NONE", 10, 0
txt_t     db "JOY T=", 0
txt_b     db " B=", 0
