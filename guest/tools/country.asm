; output: COUNTRY.SYS
; Country information for DOS's COUNTRY= line, in the layout of COUNTRY.SYS
; files: a header, a table of (country, code page) entries, and for each
; entry the list of its tables: country information (date and time
; formats, currency, separators), the upper-case tables for characters
; and file names, the characters file names may not hold, the collating
; order and the double-byte ranges (none). The countries are those of the
; keyboard layouts the program offers, each in code pages 437 and 850.
        bits 16
        org 0

        db 0xFF, "COUNTRY"
        times 8 db 0
        dw 1                            ; one pointer follows
        db 1                            ; ... to the country entries
        dd entries

; Every country: id, date format (0 M-D-Y, 1 D-M-Y, 2 Y-M-D), currency
; symbol, thousands, decimal, date and time separators, currency format
; (bit 0 symbol after the amount, bit 1 a space between), currency digits,
; time format (0 12-hour, 1 24-hour).
%macro COUNTRIES 0
        COUNTRY   1, 0, "$",   ",", ".", "-", ":", 0, 2, 0  ; United States
        COUNTRY   3, 1, "$",   ",", ".", "/", ":", 0, 2, 1  ; Latin America
        COUNTRY  31, 1, "EUR", ".", ",", "-", ":", 2, 2, 1  ; Netherlands
        COUNTRY  32, 1, "EUR", ".", ",", "/", ":", 3, 2, 1  ; Belgium
        COUNTRY  33, 1, "EUR", " ", ",", "/", ":", 3, 2, 1  ; France
        COUNTRY  34, 1, "EUR", ".", ",", "/", ":", 3, 2, 1  ; Spain
        COUNTRY  39, 1, "EUR", ".", ",", "/", ".", 2, 2, 1  ; Italy
        COUNTRY  41, 1, "Fr.", "'", ".", ".", ",", 2, 2, 1  ; Switzerland
        COUNTRY  44, 1, 0x9C,  ",", ".", "/", ":", 0, 2, 0  ; United Kingdom (the pound sign)
        COUNTRY  46, 2, "kr",  " ", ",", "-", ".", 3, 2, 1  ; Sweden
        COUNTRY  49, 1, "EUR", ".", ",", ".", ":", 3, 2, 1  ; Germany
        COUNTRY  55, 1, "R$",  ".", ",", "/", ":", 2, 2, 1  ; Brazil
        COUNTRY 358, 1, "EUR", " ", ",", ".", ".", 3, 2, 1  ; Finland
%endmacro
%define COUNTRY_COUNT 13

entries:
        dw COUNTRY_COUNT * 2
%macro COUNTRY 10
        dw 12, %1, 437, 0, 0
        dd tables_%1_437
        dw 12, %1, 850, 0, 0
        dd tables_%1_850
%endmacro
        COUNTRIES
%unmacro COUNTRY 10

; Each entry's list of tables, then its own country information.
%macro TABLES 2                         ; country, code page
tables_%1_%2:
        dw 6
        dw 6, 1
        dd info_%1_%2
        dw 6, 2
        dd ucase_%2
        dw 6, 4
        dd ucase_%2                     ; file names upper-case alike
        dw 6, 5
        dd fchar
        dw 6, 6
        dd collate_%2
        dw 6, 7
        dd dbcs
%endmacro
%macro INFO 11                          ; code page, then the COUNTRY fields
info_%2_%1:
        db 0xFF, "CTYINFO"
        dw 22
        dw %2, %1, %3
%%currency:
        db %4
        times 5 - ($ - %%currency) db 0
        db %5, 0, %6, 0, %7, 0, %8, 0
        db %9, %10, %11
%endmacro
%macro COUNTRY 10
        TABLES %1, 437
        INFO 437, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10
        TABLES %1, 850
        INFO 850, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10
%endmacro
        COUNTRIES

; Upper case of the characters 80h to FFh. In code page 437 the accented
; small letters without a capital of their own become the plain capital.
%macro UPPER_437 0
        db 0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80   ; 80-87
        db 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F   ; 88-8F
        db 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55   ; 90-97
        db 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F   ; 98-9F
        db 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7   ; A0-A7
 %assign c 0xA8
 %rep 0x58
        db c
  %assign c c + 1
 %endrep
%endmacro

; Code page 850 has the capitals.
%macro UPPER_850 0
        db 0x80, 0x9A, 0x90, 0xB6, 0x8E, 0xB7, 0x8F, 0x80   ; 80-87
        db 0xD2, 0xD3, 0xD4, 0xD8, 0xD7, 0xDE, 0x8E, 0x8F   ; 88-8F
        db 0x90, 0x92, 0x92, 0xE2, 0x99, 0xE3, 0xEA, 0xEB   ; 90-97
        db 0x59, 0x99, 0x9A, 0x9D, 0x9C, 0x9D, 0x9E, 0x9F   ; 98-9F
        db 0xB5, 0xD6, 0xE0, 0xE9, 0xA5, 0xA5, 0xA6, 0xA7   ; A0-A7
        db 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF   ; A8-AF
        db 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7   ; B0-B7
        db 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF   ; B8-BF
        db 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC7, 0xC7   ; C0-C7
        db 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF   ; C8-CF
        db 0xD1, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7   ; D0-D7
        db 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF   ; D8-DF
        db 0xE0, 0xE1, 0xE2, 0xE3, 0xE5, 0xE5, 0xE6, 0xE8   ; E0-E7
        db 0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xED, 0xEE, 0xEF   ; E8-EF
        db 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7   ; F0-F7
        db 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF   ; F8-FF
%endmacro

; The upper-case table of a code page, and its collating order: letters
; without regard to case, each upper-half character with its upper case.
%macro CODE_PAGE 1
ucase_%1:
        db 0xFF, "UCASE  "
        dw 128
        UPPER_%1
collate_%1:
        db 0xFF, "COLLATE"
        dw 256
 %assign c 0
 %rep 128
  %if c >= 'a' && c <= 'z'
        db c - 32
  %else
        db c
  %endif
  %assign c c + 1
 %endrep
        UPPER_%1
%endmacro
        CODE_PAGE 437
        CODE_PAGE 850

; What a file name may not hold.
fchar:
        db 0xFF, "FCHAR  "
        dw 22
        db 1, 0x00, 0xFF, 0, 0x00, 0x20, 2, 14
        db '."/\[]:|<>+=;,'

; No double-byte characters.
dbcs:
        db 0xFF, "DBCS   "
        dw 0
