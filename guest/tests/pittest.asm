; output: PITTEST.COM
; Timer and interrupt controller check: counts IRQ 0 interrupts through its
; own INT 8 hook over two seconds of the real-time clock (read through
; INT 1Ah), and compares the count with the 18.2 Hz the timer's default
; divisor gives, and with the BIOS tick count over the same span. Prints
; "PIT TICKS n" and "PIT OK" or "PIT FAIL n" (1: rate out of range, 2: the
; BIOS count differs, 3: the clock never ticked).
        bits 16
        cpu 386
        org 0x100

MIN_TICKS equ 34                ; 2 s x 18.2065 Hz = 36.4, +-1 for each edge
MAX_TICKS equ 39
GIVE_UP   equ 200               ; about 11 s of timer ticks without a second

start:
        mov ax, 0x3508
        int 0x21
        mov [old_int8], bx
        mov [old_int8 + 2], es
        mov dx, timer_hook
        mov ax, 0x2508
        int 0x21
        sti

        call wait_second                            ; align with a clock edge
        jc no_clock
        cli
        mov word [ticks], 0
        sti
        xor ah, ah
        int 0x1A
        mov [bios_start], dx
        call wait_second
        jc no_clock
        call wait_second
        jc no_clock
        cli
        mov ax, [ticks]
        mov [measured], ax
        sti
        xor ah, ah
        int 0x1A
        sub dx, [bios_start]
        mov [bios_delta], dx
        call unhook

        mov si, txt_ticks
        call print_str
        mov ax, [measured]
        call print_dec
        mov al, 10
        call print_char

        mov ax, 1
        cmp word [measured], MIN_TICKS
        jb fail
        cmp word [measured], MAX_TICKS
        ja fail
        ; The BIOS counts from its own handler, which ours chains to; the
        ; two reads fall at most one tick apart from our counter's.
        mov ax, [bios_delta]
        sub ax, [measured]
        jns .abs
        neg ax
.abs:   cmp ax, 1
        mov ax, 2
        ja fail
        mov si, txt_ok
        call print_str
        mov ax, 0x4C00
        int 0x21

no_clock:
        call unhook
        mov ax, 3
fail:   mov si, txt_fail
        call print_str
        call print_dec
        mov al, 10
        call print_char
        mov ax, 0x4C01
        int 0x21

; Waits, halted between timer ticks, until the clock's seconds change.
; CF set when they did not within GIVE_UP ticks.
wait_second:
        call read_seconds
        mov [last_second], dh
        mov word [waited], 0
.wait:  hlt
        call read_seconds
        cmp dh, [last_second]
        jne .done
        inc word [waited]
        cmp word [waited], GIVE_UP
        jb .wait
        stc
        ret
.done:  clc
        ret

; DH = the clock's seconds (BCD); retried while the clock is updating.
read_seconds:
        mov ah, 2
        int 0x1A
        jc read_seconds
        ret

unhook:
        push ds
        lds dx, [old_int8]
        mov ax, 0x2508
        int 0x21
        pop ds
        ret

timer_hook:
        inc word [cs:ticks]
        jmp far [cs:old_int8]

%include "testlib.inc"

txt_ticks   db "PIT TICKS ", 0
txt_ok      db "PIT OK", 10, 0
txt_fail    db "PIT FAIL ", 0
old_int8    dd 0
ticks       dw 0
measured    dw 0
bios_start  dw 0
bios_delta  dw 0
last_second db 0
waited      dw 0
