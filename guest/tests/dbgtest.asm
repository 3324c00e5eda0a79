; output: DBGTEST.BIN
; A boot sector for the debugger's tests over MCP. Its NASM map names every
; routine and variable; the boot runs, in order:
;   console_out   "K" to the 0xE9 console
;   video_call    INT 10h teletype "A"
;   key_read      IN from port 60h
;   pit_setup     PIT channel 2 programmed (mode 3, divisor 1234h)
;   cmos_read     CMOS register 0 (seconds) read
;   calls         routine_a called 10 times; routine_a calls routine_b twice
;   store         0x5A stored at `watched`
; then `idle`: halts until the next interrupt and counts it in `counter`.
; It also loads a GDT whose entry 1 is a data segment at 20000h, so that the
; tests can enter protected mode by writing CR0 and load the selector.
        bits 16
        org 0x7C00

[map symbols DBGTEST.MAP]

counter equ 0x0600              ; word, counts the idle loop's wake-ups
watched equ 0x0610              ; byte, written once

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        mov word [counter], 0
        lgdt [gdt_pointer]
        sti
console_out:
        mov al, 'K'
        out 0xE9, al
video_call:
        mov ax, 0x0E41
        mov bx, 0x0007
        int 0x10
key_read:
        in al, 0x60
pit_setup:
        mov al, 0xB6
        out 0x43, al
        mov al, 0x34
        out 0x42, al
        mov al, 0x12
        out 0x42, al
cmos_read:
        mov al, 0x00
        out 0x70, al
        in al, 0x71
calls:
        mov cx, 10
.again: call routine_a
        loop .again
store:
        mov byte [watched], 0x5A
        mov al, 10
        out 0xE9, al
idle:
        hlt
        inc word [counter]
        jmp idle

routine_a:
        call routine_b
        call routine_b
        ret

routine_b:
        nop
        ret

        align 8
gdt:    dq 0
        ; entry 1: data, base 20000h, limit FFFFh, present, writable
        dw 0xFFFF, 0x0000
        db 0x02, 0x92, 0x00, 0x00
gdt_end:
gdt_pointer:
        dw gdt_end - gdt - 1
        dd gdt

        times 510 - ($ - $$) db 0
        dw 0xAA55
