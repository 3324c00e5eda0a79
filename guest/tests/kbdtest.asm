; output: KBDTEST.COM
; Reads keys through the BIOS (INT 16h AH=00h) and prints each one as
; "KEY <scan code><character>" in hex until Escape, for the host to compare
; with the layout it typed through.
        bits 16
        cpu 386
        org 0x100

start:  mov si, ready
        call print_str
.key:   xor ah, ah
        int 0x16
        cmp ax, 0x011B                  ; Escape
        je .end
        mov si, head
        call print_str
        call print_word
        mov al, 10
        call print_char
        jmp .key
.end:   mov si, done
        call print_str
        mov ax, 0x4C00
        int 0x21

%include "testlib.inc"
%include "hexout.inc"

ready:  db "KBDTEST READY", 10, 0
head:   db "KEY ", 0
done:   db "KBDTEST END", 10, 0
