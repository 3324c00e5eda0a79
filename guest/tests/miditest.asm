; output: MIDITEST.COM
; General MIDI from DOS through the MPU-401 at 330h in UART mode: resets the
; interface, enters UART mode (each command acknowledged with FEh), picks the
; flute, then holds an A4 (note 69, 440 Hz) for about a second and releases
; it. The note is framed by the lines "MIDI ON" and "MIDI OFF" so that the
; host can cut the sound apart; ends with "MIDI OK" or "MIDI FAIL n":
; 1 no acknowledgement of the reset, 2 none of UART mode.
        bits 16
        cpu 386
        org 0x100

MPU_DATA equ 0x330
MPU_STAT equ 0x331

start:
        mov byte [failure], 1
        mov al, 0xFF                ; reset
        call command
        jc finish
        mov byte [failure], 2
        mov al, 0x3F                ; UART mode
        call command
        jc finish
        mov byte [failure], 0

        mov al, 0xC0                ; program change, channel 1: flute
        call send
        mov al, 73
        call send
        mov al, 0xB0                ; full channel volume
        call send
        mov al, 7
        call send
        mov al, 127
        call send
        mov cx, 2
        call wait_ticks

        mov si, txt_on
        call print_str
        mov al, 0x90                ; A4 on
        call send
        mov al, 69
        call send
        mov al, 127
        call send
        mov cx, 18
        call wait_ticks
        mov al, 0x80                ; A4 off
        call send
        mov al, 69
        call send
        mov al, 0
        call send
        mov si, txt_off
        call print_str
        mov cx, 18
        call wait_ticks

finish:
        mov si, txt_midi
        mov al, [failure]
        jmp report_exit

; command: AL to the command port once it takes commands; carry set unless
; an acknowledgement (FEh) follows.
command:
        push cx
        push dx
        mov ah, al
        mov dx, MPU_STAT
        mov cx, 0xFFFF
.ready: in al, dx
        test al, 0x40
        jz .write
        loop .ready
        stc
        jmp .done
.write: mov al, ah
        out dx, al
        mov cx, 0xFFFF
.ack:   in al, dx
        test al, 0x80
        jnz .next
        mov dx, MPU_DATA
        in al, dx
        mov dx, MPU_STAT
        cmp al, 0xFE
        je .ok
.next:  loop .ack
        stc
        jmp .done
.ok:    clc
.done:  pop dx
        pop cx
        ret

; send: AL to the data port once the interface takes data.
send:
        push ax
        push dx
        mov ah, al
        mov dx, MPU_STAT
.ready: in al, dx
        test al, 0x40
        jnz .ready
        mov al, ah
        mov dx, MPU_DATA
        out dx, al
        pop dx
        pop ax
        ret

failure  db 0
txt_on   db "MIDI ON", 10, 0
txt_off  db "MIDI OFF", 10, 0
txt_midi db "MIDI", 0

%include "testlib.inc"
