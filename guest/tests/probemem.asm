; A program that asks DOS and the XMS driver for the figures MEM shows:
; "PROBE LARGEST llll UPPER uuuu XMS free largest" with the largest free
; conventional and upper blocks in paragraphs (hex, from INT 21h AH=48h
; BX=FFFFh, the upper one with the upper blocks linked and a high-only
; strategy) and the XMS driver's free and largest free kilobytes (decimal,
; function 08h). It keeps its first 64 KB, as the DOS commands do.
        bits 16
        cpu 386
        org 0x100

        mov ah, 0x4A
        mov bx, 0x1000
        int 0x21
        mov si, text_largest
        call print_str
        mov ah, 0x48
        mov bx, 0xFFFF
        int 0x21
        mov ax, bx
        call print_word
        ; The upper blocks: linked in, high memory only, then restored.
        mov ax, 0x5800
        int 0x21
        mov [strategy], ax
        mov ax, 0x5802
        int 0x21
        mov [linked], al
        mov ax, 0x5803
        mov bx, 1
        int 0x21
        mov ax, 0x5801
        mov bx, 0x40
        int 0x21
        mov ah, 0x48
        mov bx, 0xFFFF
        int 0x21
        push bx
        mov ax, 0x5801
        mov bx, [strategy]
        int 0x21
        mov ax, 0x5803
        movzx bx, byte [linked]
        int 0x21
        mov si, text_upper
        call print_str
        pop ax
        call print_word
        mov si, text_xms
        call print_str
        mov ax, 0x4300
        int 0x2F
        cmp al, 0x80
        jne .done
        mov ax, 0x4310
        int 0x2F
        mov [xms], bx
        mov [xms+2], es
        mov ah, 0x08
        call far [xms]
        push ax
        mov ax, dx
        call print_dec
        mov al, ' '
        call print_char
        pop ax
        call print_dec
.done:  mov al, 10
        call print_char
        mov ax, 0x4C00
        int 0x21

text_largest db "PROBE LARGEST ", 0
text_upper   db " UPPER ", 0
text_xms     db " XMS ", 0
strategy     dw 0
linked       db 0
xms          dd 0

%include "testlib.inc"
%include "hexout.inc"
