; Prints what DOS holds of its country information: "COUNTRY c DATE d
; CUR symbol THOU t DEC d DSEP s TSEP s TIME f UP xx" with the country code
; and date format of INT 21h AH=38h (decimal), its currency symbol and
; separators as text, the time format, and the upper case of character
; 83h (a small a with circumflex) from INT 21h AX=6520h, in hex.
        bits 16
        cpu 386
        org 0x100

        mov ax, 0x3800
        mov dx, info
        int 0x21
        mov si, text_country
        call print_str
        mov ax, bx
        call print_dec
        mov si, text_date
        call print_str
        mov ax, [info]
        call print_dec
        mov si, text_currency
        call print_str
        mov si, info + 2
        call print_str
        mov si, text_thousands
        call print_str
        mov al, [info + 7]
        call print_char
        mov si, text_decimal
        call print_str
        mov al, [info + 9]
        call print_char
        mov si, text_date_separator
        call print_str
        mov al, [info + 11]
        call print_char
        mov si, text_time_separator
        call print_str
        mov al, [info + 13]
        call print_char
        mov si, text_time
        call print_str
        movzx ax, byte [info + 17]
        call print_dec
        mov si, text_upper
        call print_str
        mov ax, 0x6520
        mov dl, 0x83
        int 0x21
        mov al, dl
        call print_byte
        mov al, 10
        call print_char
        mov ax, 0x4C00
        int 0x21

text_country        db "COUNTRY ", 0
text_date           db " DATE ", 0
text_currency       db " CUR ", 0
text_thousands      db " THOU ", 0
text_decimal        db " DEC ", 0
text_date_separator db " DSEP ", 0
text_time_separator db " TSEP ", 0
text_time           db " TIME ", 0
text_upper          db " UP ", 0
info                times 34 db 0

%include "testlib.inc"
%include "hexout.inc"
