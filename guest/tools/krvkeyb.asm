; output: KRVKEYB.COM
; Keyboard layouts: a resident translator hooked at the firmware's keyboard
; intercept (INT 15h AH=4Fh). Keys whose legend differs from the US layout
; put their character (code page 437) into the BIOS keyboard buffer; right
; Alt (AltGr) gives the third legend, dead keys combine with the next
; letter, and Ctrl or Alt with a moved letter reach the BIOS as that
; letter's US key, so shortcuts follow the legends. Ctrl+Alt+F1 switches to
; US, Ctrl+Alt+F2 back. Run again with another code, it changes the layout
; of the copy already resident. Exit code 0, or 1 for an unknown layout.
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

MULTIPLEX       equ 0xCB                ; INT 2Fh AH: our install check
SIGNATURE       equ 0x4B56
MAX_KEYS        equ 32
DEAD_ACUTE      equ 1
DEAD_GRAVE      equ 2
DEAD_CIRC       equ 3
DEAD_DIAER      equ 4
DEAD_TILDE      equ 5

        jmp start

; --- resident part ---
old_15:         dd 0
old_2f:         dd 0
active:         db 1
pending:        db 0                    ; a dead key waiting for its letter
code:           dw 'US'

int_2f: cmp ah, MULTIPLEX
        jne .chain
        test al, al
        jnz .chain
        mov al, 0xFF
        mov bx, SIGNATURE
        push cs
        pop es
        iret
.chain: jmp far [cs:old_2f]

int_15: cmp ah, 0x4F
        jne .chain
        push ds
        push bx
        push cx
        push dx
        push si
        mov bx, 0x40
        mov ds, bx
        cmp al, 0x80                    ; releases pass
        jae .pass
        test byte [0x96], 0x02          ; after an E0 prefix: keypad and arrows
        jnz .pass
        mov dl, [0x17]
        mov dh, dl
        and dh, 0x0C
        cmp dh, 0x0C
        jne .layout
        cmp al, 0x3B                    ; Ctrl+Alt+F1: US
        jne .f2
        mov byte [cs:active], 0
        jmp .eat
.f2:    cmp al, 0x3C                    ; Ctrl+Alt+F2: the layout again
        jne .layout
        mov byte [cs:active], 1
        jmp .eat
.layout:
        cmp byte [cs:active], 0
        je .pass
        mov si, keys
.find:  cmp byte [cs:si], 0
        je .other
        cmp [cs:si], al
        je .found
        add si, 5
        jmp .find
.found: test byte [0x96], 0x08          ; right Alt
        jz .mods
        mov cl, [cs:si+3]
        test cl, cl
        jnz .char
        jmp .remap
.mods:  test dl, 0x0C                   ; Ctrl or Alt
        jnz .remap
        mov cl, [cs:si+1]
        mov ch, [cs:si+4]               ; with Caps Lock
        cmp cl, 'a'
        jb .caps
        cmp cl, 'z'
        ja .caps
        mov ch, [cs:si+2]
.caps:  test dl, 0x40
        jz .shift
        test ch, ch
        jz .shift
        test dl, 0x03                   ; Caps and Shift: the plain legend
        jnz .char
        mov cl, ch
        jmp .char
.shift: test dl, 0x03
        jz .char
        mov cl, [cs:si+2]
.char:  test cl, cl
        jz .eat
        cmp cl, DEAD_TILDE
        ja .letter
        ; A dead key waits; a second one gives the first one's own sign.
        xchg cl, [cs:pending]
        test cl, cl
        jz .eat
        mov byte [cs:pending], 0
        call spacing
        call put
        jmp .eat
.letter:
        mov ch, [cs:pending]
        test ch, ch
        jz .put
        mov byte [cs:pending], 0
        call combine
        jnc .put
        xchg cl, ch                     ; no such letter: the sign, then it
        call spacing
        call put
        mov cl, ch
        cmp cl, ' '
        je .eat
.put:   call put
.eat:   pop si
        pop dx
        pop cx
        pop bx
        pop ds
        clc
        retf 2
; A key the layout leaves as on the US keyboard, after a dead key: its
; letter or space takes the accent, anything else gets the sign first.
.other: cmp byte [cs:pending], 0
        je .pass
        test dl, 0x0C
        jnz .pass
        mov cl, ' '
        cmp al, 0x39
        je .letter
        mov si, us_letters
        mov cl, 'a'
.us:    cmp [cs:si], al
        je .case
        inc si
        inc cl
        cmp cl, 'z'
        jbe .us
        ; Shift, Ctrl, Enter and the like leave the accent waiting.
        mov si, typing_ranges
.range: cmp al, [cs:si]
        jb .pass
        cmp al, [cs:si+1]
        jbe .sign
        add si, 2
        jmp .range
.sign:  xor cl, cl
        xchg cl, [cs:pending]
        call spacing
        call put
        jmp .pass
.case:  test dl, 0x03                   ; Shift and Caps Lock cancel out
        setnz ch
        test dl, 0x40
        setnz bl
        xor ch, bl
        jz .letter
        sub cl, 'a' - 'A'
        jmp .letter
.remap: mov cl, [cs:si+1]               ; Ctrl/Alt + a letter: its US key
        cmp cl, 'a'
        jb .pass
        cmp cl, 'z'
        ja .pass
        movzx bx, cl
        mov al, [cs:bx+us_letters-'a']
.pass:  pop si
        pop dx
        pop cx
        pop bx
        pop ds
.chain: jmp far [cs:old_15]

; CL = the sign of dead key CL.
spacing:
        movzx bx, cl
        mov cl, [cs:bx+dead_signs-1]
        ret

; CL = dead key CH on letter CL, carry when they make nothing.
combine:
        movzx bx, ch
        movzx bx, byte [cs:bx+dead_lists-1]
        add bx, dead_base
.scan:  cmp byte [cs:bx], 0
        je .none
        cmp [cs:bx], cl
        je .hit
        add bx, 2
        jmp .scan
.hit:   mov cl, [cs:bx+1]
        clc
        ret
.none:  stc
        ret

; Puts scan code AL and character CL into the BIOS keyboard buffer (DS =
; 40h); a full buffer drops it, as the BIOS does.
put:    push ax
        mov ah, al
        mov al, cl
        mov bx, [0x1C]
        mov si, bx
        add bx, 2
        cmp bx, [0x82]
        jb .in
        mov bx, [0x80]
.in:    cmp bx, [0x1A]
        je .full
        mov [si], ax
        mov [0x1C], bx
.full:  pop ax
        ret

us_letters:     db 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32
                db 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C
; The keys that type something, as ranges of scan codes, ascending.
typing_ranges:  db 0x02, 0x0D, 0x10, 0x1B, 0x1E, 0x29, 0x2B, 0x35, 0x56, 0x56, 0xFF, 0
dead_signs:     db 0x27, '`', '^', '"', '~'
dead_lists:     db dead_acute - dead_base, dead_grave - dead_base, dead_circ - dead_base
                db dead_diaer - dead_base, dead_tilde - dead_base
dead_base:
dead_acute:     db 'a', 0xA0, 'e', 0x82, 'i', 0xA1, 'o', 0xA2, 'u', 0xA3, 'E', 0x90, 0
dead_grave:     db 'a', 0x85, 'e', 0x8A, 'i', 0x8D, 'o', 0x95, 'u', 0x97, 0
dead_circ:      db 'a', 0x83, 'e', 0x88, 'i', 0x8C, 'o', 0x93, 'u', 0x96, 0
dead_diaer:     db 'a', 0x84, 'e', 0x89, 'i', 0x8B, 'o', 0x94, 'u', 0x81, 'y', 0x98
                db 'A', 0x8E, 'O', 0x99, 'U', 0x9A, 0
dead_tilde:     db 'n', 0xA4, 'N', 0xA5, 0

; The keys of the chosen layout: scan code, plain, Shift, AltGr and Caps
; Lock characters (0: nothing; 1-5: a dead key), ended by a 0.
keys:           times MAX_KEYS * 5 + 1 db 0
resident_end:

; --- loading ---
start:  cld
        mov si, 0x81
.blank: lodsb
        cmp al, ' '
        je .blank
        cmp al, 9
        je .blank
        mov ah, [si]
        and ax, 0xDFDF                  ; upper case
        mov si, layouts
.look:  cmp word [si], 0
        je unknown
        cmp [si], ax
        je .known
        add si, 4
        jmp .look
.known: mov [code], ax
        mov si, [si+2]                  ; the layout's keys
        ; Loaded already: the resident copy takes the new layout.
        push si
        mov ax, MULTIPLEX << 8
        xor bx, bx
        int 0x2F
        pop si
        cmp al, 0xFF
        jne .first
        cmp bx, SIGNATURE
        jne .first
        mov ax, [code]
        mov [es:code], ax
        mov byte [es:active], 1
        mov byte [es:pending], 0
        call copy_keys
        mov dx, msg_changed
        call say
        mov ax, 0x4C00
        int 0x21
.first: push cs
        pop es
        call copy_keys
        HOOK_VECTOR 0x15, old_15, int_15
        HOOK_VECTOR 0x2F, old_2f, int_2f
        mov dx, msg_loaded
        call say
        STAY_RESIDENT PARAGRAPHS(resident_end)

unknown:
        mov dx, msg_unknown
        mov al, 1
        jmp quit

        PRINT_ROUTINES

; Copies the keys at DS:SI over ES:keys (cli: the handler may run).
copy_keys:
        mov di, keys
        cli
.rec:   lodsb
        stosb
        test al, al
        jz .done
        movsd
        jmp .rec
.done:  sti
        ret

; The message at DX with the layout's code filled in.
say:    mov ax, [code]
        mov [msg_code], ax
        push dx
        mov dx, msg_head
        call print
        pop dx
        jmp print

msg_head:       db "KRVKEYB: layout "
msg_code:       db "US$"
msg_loaded:     db " loaded (Ctrl+Alt+F1: US, Ctrl+Alt+F2: back)", 13, 10, "$"
msg_changed:    db " in use", 13, 10, "$"
msg_unknown:    db "KRVKEYB: unknown layout; use US, BE, BR, SU, FR, GR, IT, LA, NL, SP, SV, SF, SG or UK"
                db 13, 10, "$"

%macro layout 2
        db %1
        dw %2
%endmacro
layouts:
        layout 'US', us_keys
        layout 'BE', be_keys
        layout 'BR', br_keys
        layout 'SU', sv_keys            ; Finland types as Sweden
        layout 'FR', fr_keys
        layout 'GR', gr_keys
        layout 'IT', it_keys
        layout 'LA', la_keys
        layout 'NL', nl_keys
        layout 'SP', sp_keys
        layout 'SV', sv_keys
        layout 'SF', sf_keys
        layout 'SG', sg_keys
        layout 'UK', uk_keys
        dw 0

; Code page 437 characters the layouts use.
C_CCED  equ 0x87                        ; c cedilla
C_CCEDU equ 0x80
C_UUML  equ 0x81
C_EACU  equ 0x82
C_AGRV  equ 0x85
C_ARNG  equ 0x86
C_EGRV  equ 0x8A
C_IGRV  equ 0x8D
C_AUML  equ 0x84
C_AUMLU equ 0x8E
C_ARNGU equ 0x8F
C_OUML  equ 0x94
C_OGRV  equ 0x95
C_UGRV  equ 0x97
C_OUMLU equ 0x99
C_UUMLU equ 0x9A
C_CENT  equ 0x9B
C_POUND equ 0x9C
C_NTIL  equ 0xA4
C_NTILU equ 0xA5
C_ORDA  equ 0xA6
C_ORDO  equ 0xA7
C_IQUES equ 0xA8
C_NOT   equ 0xAA
C_HALF  equ 0xAB
C_QUART equ 0xAC
C_IEXCL equ 0xAD
C_SZLIG equ 0xE1
C_MICRO equ 0xE6
C_PLMN  equ 0xF1
C_DEG   equ 0xF8
C_MDOT  equ 0xFA
C_SUP2  equ 0xFD
C_SECT  equ 0x15

%macro k 4-5 0
        db %1, %2, %3, %4, %5
%endmacro

us_keys:
        db 0

fr_keys:
        k 0x29, C_SUP2, 0, 0
        k 0x02, '&', '1', 0
        k 0x03, C_EACU, '2', '~'
        k 0x04, '"', '3', '#'
        k 0x05, 0x27, '4', '{'
        k 0x06, '(', '5', '['
        k 0x07, '-', '6', '|'
        k 0x08, C_EGRV, '7', '`'
        k 0x09, '_', '8', '\'
        k 0x0A, C_CCED, '9', '^'
        k 0x0B, C_AGRV, '0', '@'
        k 0x0C, ')', C_DEG, ']'
        k 0x0D, '=', '+', '}'
        k 0x10, 'a', 'A', 0
        k 0x11, 'z', 'Z', 0
        k 0x1A, DEAD_CIRC, DEAD_DIAER, 0
        k 0x1B, '$', C_POUND, 0
        k 0x1E, 'q', 'Q', 0
        k 0x27, 'm', 'M', 0
        k 0x28, C_UGRV, '%', 0
        k 0x2B, '*', C_MICRO, 0
        k 0x2C, 'w', 'W', 0
        k 0x32, ',', '?', 0
        k 0x33, ';', '.', 0
        k 0x34, ':', '/', 0
        k 0x35, '!', C_SECT, 0
        k 0x56, '<', '>', 0
        db 0

be_keys:
        k 0x29, C_SUP2, 0, 0
        k 0x02, '&', '1', '|'
        k 0x03, C_EACU, '2', '@'
        k 0x04, '"', '3', '#'
        k 0x05, 0x27, '4', 0
        k 0x06, '(', '5', 0
        k 0x07, C_SECT, '6', '^'
        k 0x08, C_EGRV, '7', 0
        k 0x09, '!', '8', 0
        k 0x0A, C_CCED, '9', '{'
        k 0x0B, C_AGRV, '0', '}'
        k 0x0C, ')', C_DEG, 0
        k 0x0D, '-', '_', 0
        k 0x10, 'a', 'A', 0
        k 0x11, 'z', 'Z', 0
        k 0x1A, DEAD_CIRC, DEAD_DIAER, '['
        k 0x1B, '$', '*', ']'
        k 0x1E, 'q', 'Q', 0
        k 0x27, 'm', 'M', 0
        k 0x28, C_UGRV, '%', DEAD_ACUTE
        k 0x2B, C_MICRO, C_POUND, DEAD_GRAVE
        k 0x2C, 'w', 'W', 0
        k 0x32, ',', '?', 0
        k 0x33, ';', '.', 0
        k 0x34, ':', '/', 0
        k 0x35, '=', '+', DEAD_TILDE
        k 0x56, '<', '>', '\'
        db 0

gr_keys:
        k 0x29, DEAD_CIRC, C_DEG, 0
        k 0x03, '2', '"', C_SUP2
        k 0x04, '3', C_SECT, 0
        k 0x07, '6', '&', 0
        k 0x08, '7', '/', '{'
        k 0x09, '8', '(', '['
        k 0x0A, '9', ')', ']'
        k 0x0B, '0', '=', '}'
        k 0x0C, C_SZLIG, '?', '\'
        k 0x0D, DEAD_ACUTE, DEAD_GRAVE, 0
        k 0x10, 'q', 'Q', '@'
        k 0x15, 'z', 'Z', 0
        k 0x1A, C_UUML, C_UUMLU, 0, C_UUMLU
        k 0x1B, '+', '*', '~'
        k 0x27, C_OUML, C_OUMLU, 0, C_OUMLU
        k 0x28, C_AUML, C_AUMLU, 0, C_AUMLU
        k 0x2B, '#', 0x27, 0
        k 0x2C, 'y', 'Y', 0
        k 0x32, 'm', 'M', C_MICRO
        k 0x33, ',', ';', 0
        k 0x34, '.', ':', 0
        k 0x35, '-', '_', 0
        k 0x56, '<', '>', '|'
        db 0

it_keys:
        k 0x29, '\', '|', 0
        k 0x03, '2', '"', 0
        k 0x04, '3', C_POUND, 0
        k 0x07, '6', '&', 0
        k 0x08, '7', '/', 0
        k 0x09, '8', '(', 0
        k 0x0A, '9', ')', 0
        k 0x0B, '0', '=', 0
        k 0x0C, 0x27, '?', 0
        k 0x0D, C_IGRV, '^', 0
        k 0x1A, C_EGRV, C_EACU, '['
        k 0x1B, '+', '*', ']'
        k 0x27, C_OGRV, C_CCED, '@'
        k 0x28, C_AGRV, C_DEG, '#'
        k 0x2B, C_UGRV, C_SECT, 0
        k 0x33, ',', ';', 0
        k 0x34, '.', ':', 0
        k 0x35, '-', '_', 0
        k 0x56, '<', '>', 0
        db 0

sp_keys:
        k 0x29, C_ORDO, C_ORDA, '\'
        k 0x02, '1', '!', '|'
        k 0x03, '2', '"', '@'
        k 0x04, '3', C_MDOT, '#'
        k 0x07, '6', '&', C_NOT
        k 0x08, '7', '/', 0
        k 0x09, '8', '(', 0
        k 0x0A, '9', ')', 0
        k 0x0B, '0', '=', 0
        k 0x0C, 0x27, '?', 0
        k 0x0D, C_IEXCL, C_IQUES, 0
        k 0x1A, DEAD_GRAVE, DEAD_CIRC, '['
        k 0x1B, '+', '*', ']'
        k 0x27, C_NTIL, C_NTILU, 0, C_NTILU
        k 0x28, DEAD_ACUTE, DEAD_DIAER, '{'
        k 0x2B, C_CCED, C_CCEDU, '}', C_CCEDU
        k 0x33, ',', ';', 0
        k 0x34, '.', ':', 0
        k 0x35, '-', '_', 0
        k 0x56, '<', '>', 0
        db 0

la_keys:
        k 0x29, '|', C_DEG, C_NOT
        k 0x03, '2', '"', 0
        k 0x07, '6', '&', 0
        k 0x08, '7', '/', 0
        k 0x09, '8', '(', 0
        k 0x0A, '9', ')', 0
        k 0x0B, '0', '=', 0
        k 0x0C, 0x27, '?', '\'
        k 0x0D, C_IQUES, C_IEXCL, 0
        k 0x10, 'q', 'Q', '@'
        k 0x1A, DEAD_ACUTE, DEAD_DIAER, 0
        k 0x1B, '+', '*', '~'
        k 0x27, C_NTIL, C_NTILU, 0, C_NTILU
        k 0x28, '{', '[', DEAD_CIRC
        k 0x2B, '}', ']', DEAD_GRAVE
        k 0x33, ',', ';', 0
        k 0x34, '.', ':', 0
        k 0x35, '-', '_', 0
        k 0x56, '<', '>', 0
        db 0

br_keys:
        k 0x29, 0x27, '"', 0
        k 0x03, '2', '@', C_SUP2
        k 0x07, '6', DEAD_DIAER, C_NOT
        k 0x1A, DEAD_ACUTE, DEAD_GRAVE, 0
        k 0x1B, '[', '{', 0
        k 0x27, C_CCED, C_CCEDU, 0, C_CCEDU
        k 0x28, DEAD_TILDE, DEAD_CIRC, 0
        k 0x2B, ']', '}', 0
        k 0x33, ',', '<', 0
        k 0x34, '.', '>', 0
        k 0x35, ';', ':', 0
        k 0x56, '\', '|', 0
        k 0x73, '/', '?', 0
        db 0

nl_keys:
        k 0x29, '@', C_SECT, C_NOT
        k 0x03, '2', '"', C_SUP2
        k 0x05, '4', '$', C_QUART
        k 0x06, '5', '%', C_HALF
        k 0x07, '6', '&', 0
        k 0x08, '7', '_', C_POUND
        k 0x09, '8', '(', '{'
        k 0x0A, '9', ')', '}'
        k 0x0B, '0', 0x27, 0
        k 0x0C, '/', '?', '\'
        k 0x0D, C_DEG, DEAD_TILDE, 0
        k 0x1A, DEAD_DIAER, DEAD_CIRC, 0
        k 0x1B, '*', '|', 0
        k 0x27, '+', C_PLMN, 0
        k 0x28, DEAD_ACUTE, DEAD_GRAVE, 0
        k 0x2B, '<', '>', 0
        k 0x32, 'm', 'M', C_MICRO
        k 0x33, ',', ';', 0
        k 0x34, '.', ':', 0
        k 0x35, '-', '=', 0
        k 0x56, ']', '[', '|'
        db 0

sv_keys:
        k 0x29, C_SECT, C_HALF, 0
        k 0x03, '2', '"', '@'
        k 0x04, '3', '#', C_POUND
        k 0x05, '4', 0, '$'
        k 0x07, '6', '&', 0
        k 0x08, '7', '/', '{'
        k 0x09, '8', '(', '['
        k 0x0A, '9', ')', ']'
        k 0x0B, '0', '=', '}'
        k 0x0C, '+', '?', '\'
        k 0x0D, DEAD_ACUTE, DEAD_GRAVE, 0
        k 0x1A, C_ARNG, C_ARNGU, 0, C_ARNGU
        k 0x1B, DEAD_DIAER, DEAD_CIRC, DEAD_TILDE
        k 0x27, C_OUML, C_OUMLU, 0, C_OUMLU
        k 0x28, C_AUML, C_AUMLU, 0, C_AUMLU
        k 0x2B, 0x27, '*', 0
        k 0x33, ',', ';', 0
        k 0x34, '.', ':', 0
        k 0x35, '-', '_', 0
        k 0x56, '<', '>', '|'
        db 0

; Switzerland: the German and French variants differ in three keys.
%macro swiss 6
        k 0x29, C_SECT, C_DEG, 0
        k 0x02, '1', '+', '|'
        k 0x03, '2', '"', '@'
        k 0x04, '3', '*', '#'
        k 0x05, '4', C_CCED, 0
        k 0x07, '6', '&', C_NOT
        k 0x08, '7', '/', '|'
        k 0x09, '8', '(', C_CENT
        k 0x0A, '9', ')', 0
        k 0x0B, '0', '=', 0
        k 0x0C, 0x27, '?', DEAD_ACUTE
        k 0x0D, DEAD_CIRC, DEAD_GRAVE, DEAD_TILDE
        k 0x15, 'z', 'Z', 0
        k 0x2C, 'y', 'Y', 0
        k 0x1A, %1, %2, '['
        k 0x1B, DEAD_DIAER, '!', ']'
        k 0x27, %3, %4, 0
        k 0x28, %5, %6, '{'
        k 0x2B, '$', C_POUND, '}'
        k 0x33, ',', ';', 0
        k 0x34, '.', ':', 0
        k 0x35, '-', '_', 0
        k 0x56, '<', '>', '\'
        db 0
%endmacro
sg_keys:
        swiss C_UUML, C_EGRV, C_OUML, C_EACU, C_AUML, C_AGRV
sf_keys:
        swiss C_EGRV, C_UUML, C_EACU, C_OUML, C_AGRV, C_AUML

uk_keys:
        k 0x29, '`', C_NOT, '|'
        k 0x03, '2', '"', 0
        k 0x04, '3', C_POUND, 0
        k 0x28, 0x27, '@', 0
        k 0x2B, '#', '~', 0
        k 0x56, '\', '|', 0
        db 0
