; output: M33TEST.COM
; Drives a loaded mouse driver through INT 33h in steps a test paces: each
; "M33 STEP n" waits for a key, then for the mouse to stay still for two
; timer ticks, so that the motion and clicks the test made before the key
; have all arrived. Every call prints "NAME AX=.... BX=.... CX=.... DX=...."
; (the registers after the call, in hex) and the event handler's line
; "EVENTS M=...." gives the condition bits it was called with since the last
; such line. Then the pointer is shown in text mode ("M33 STEP T"), mode 13h
; ("M33 STEP V", then "M33 STEP H" hidden), mode 12h ("M33 STEP E") and
; CGA modes 4 ("M33 STEP C") and 6 ("M33 STEP S") for screenshots; the text goes through the guest tools port only, so the
; screens stay as drawn.
        bits 16
        cpu 386
        org 0x100

; One INT 33h call and its line: name, AX, BX, CX, DX.
%macro M33 5
        jmp %%go
%%name  db %1, 0
%%go:   mov si, %%name
        mov ax, %2
        mov bx, %3
        mov cx, %4
        mov dx, %5
        call call33
%endmacro

start:
        ; With any argument the text goes to the 0xE9 console and the
        ; screen instead, for machines without the guest tools port.
        mov byte [lib_port_only], 1
        cmp byte [0x80], 0
        je .port
        mov byte [lib_port_only], 0
.port:
        mov ax, 0x3533
        int 0x21
        mov ax, es
        or ax, bx
        jnz .driver
        mov si, txt_none
        call print_str
        mov ax, 0x4C01
        int 0x21
.driver:
        M33 "RESET", 0x0000, 0, 0, 0
        M33 "VERSION", 0x0024, 0, 0, 0
        M33 "SENS", 0x001B, 0, 0, 0
        M33 "POS", 0x0003, 0, 0, 0
        ; No doubling while positions are measured.
        M33 "THRESHOLD", 0x0013, 0, 0, 0x7FFF
        mov ax, 0x000C
        mov cx, 0x001F
        push cs
        pop es
        mov dx, handler
        int 0x33

        mov al, '1'
        call step                       ; the test moves by 100, 40
        M33 "MOVED", 0x0003, 0, 0, 0
        M33 "MOTION", 0x000B, 0, 0, 0
        M33 "MOTION", 0x000B, 0, 0, 0
        call events

        mov al, '2'
        call step                       ; the test clicks left, then right
        M33 "PRESS0", 0x0005, 0, 0, 0
        M33 "RELEASE0", 0x0006, 0, 0, 0
        M33 "PRESS1", 0x0005, 1, 0, 0
        M33 "RELEASE1", 0x0006, 1, 0, 0
        M33 "PRESS0", 0x0005, 0, 0, 0
        call events
        M33 "RANGEX", 0x0007, 0, 100, 200
        M33 "RANGEY", 0x0008, 0, 50, 150
        M33 "CLAMPED", 0x0003, 0, 0, 0

        mov al, '3'
        call step                       ; the test moves by -400, 400
        M33 "LIMITS", 0x0003, 0, 0, 0
        M33 "RANGEX", 0x0007, 0, 300, 200
        M33 "SWAPPED", 0x0003, 0, 0, 0
        M33 "RANGEX", 0x0007, 0, 0, 639
        M33 "RANGEY", 0x0008, 0, 0, 199
        M33 "SETPOS", 0x0004, 0, 320, 100
        M33 "RATIO", 0x000F, 0, 16, 8

        mov al, '4'
        call step                       ; the test moves by 64, 32
        M33 "RATIOED", 0x0003, 0, 0, 0
        M33 "RATIO", 0x000F, 0, 8, 16
        M33 "THRESHOLD", 0x0013, 0, 0, 1
        M33 "SETPOS", 0x0004, 0, 320, 100

        mov al, '5'
        call step                       ; the test moves by 40, 0
        M33 "DOUBLED", 0x0003, 0, 0, 0
        M33 "THRESHOLD", 0x0013, 0, 0, 0
        M33 "SENS", 0x001B, 0, 0, 0
        ; Save, move away, restore: the position comes back.
        mov ax, 0x0015
        int 0x33
        cmp bx, state_buffer_end - state_buffer
        ja .too_big
        push cs
        pop es
        mov ax, 0x0016
        mov dx, state_buffer
        int 0x33
        M33 "SETPOS", 0x0004, 0, 0, 0
        push cs
        pop es
        mov ax, 0x0017
        mov dx, state_buffer
        int 0x33
        M33 "RESTORED", 0x0003, 0, 0, 0
        M33 "PAGE", 0x001D, 1, 0, 0
        M33 "PAGE", 0x001E, 0, 0, 0
        M33 "PAGE", 0x001D, 0, 0, 0
        ; A second handler swapped in takes the first one's place.
        push cs
        pop es
        mov ax, 0x0014
        mov cx, 0x0002
        mov dx, handler2
        int 0x33
        mov si, txt_swap
        call print_str
        mov ax, cx
        call print_word
        mov si, txt_same
        call print_str
        mov ax, 'N'
        cmp dx, handler
        jne .other
        mov ax, es
        mov bx, cs
        cmp ax, bx
        jne .other
        mov ax, 'Y'
.other: call print_char
        mov al, 10
        call print_char
        M33 "SOFTRESET", 0x0021, 0, 0, 0

        ; Text mode: white on blue everywhere, the pointer on cell (10, 5).
        call text_screen
        M33 "SETPOS", 0x0004, 0, 80, 40
        M33 "SHOW", 0x0001, 0, 0, 0
        mov al, 'T'
        call step
        M33 "HIDE", 0x0002, 0, 0, 0

        ; Mode 13h: blue, the arrow's hot spot at pixel (100, 80).
        mov ax, 0x0013
        int 0x10
        push word 0xA000
        pop es
        xor di, di
        mov al, 1
        mov cx, 320 * 200
        cld
        rep stosb
        M33 "RESET", 0x0000, 0, 0, 0
        M33 "SETPOS", 0x0004, 0, 200, 80
        M33 "SHOW", 0x0001, 0, 0, 0
        mov al, 'V'
        call step
        M33 "HIDE", 0x0002, 0, 0, 0
        mov al, 'H'
        call step

        ; Mode 12h: blue through the first plane alone, the hot spot at
        ; pixel (200, 80).
        mov ax, 0x0012
        int 0x10
        mov dx, 0x3C4
        mov ax, 0x0102
        out dx, ax
        push word 0xA000
        pop es
        xor di, di
        mov al, 0xFF
        mov cx, 640 * 480 / 8
        rep stosb
        mov ax, 0x0F02
        out dx, ax
        M33 "RESET", 0x0000, 0, 0, 0
        M33 "SETPOS", 0x0004, 0, 200, 80
        M33 "SHOW", 0x0001, 0, 0, 0
        mov al, 'E'
        call step
        M33 "HIDE", 0x0002, 0, 0, 0

        ; CGA mode 4: colour 1 everywhere, the hot spot at pixel (101, 81),
        ; two bits of the masks to a pixel.
        mov ax, 0x0004
        int 0x10
        mov al, 0x55
        call cga_fill
        M33 "RESET", 0x0000, 0, 0, 0
        M33 "SETPOS", 0x0004, 0, 202, 81
        M33 "SHOW", 0x0001, 0, 0, 0
        mov al, 'C'
        call step
        ; CGA mode 6: white, the hot spot at pixel (203, 81). The pointer is
        ; still shown when the mode changes: the fill must not be undone by
        ; what was under it.
        mov ax, 0x0006
        int 0x10
        mov al, 0xFF
        call cga_fill
        M33 "RESET", 0x0000, 0, 0, 0
        M33 "SETPOS", 0x0004, 0, 203, 81
        M33 "SHOW", 0x0001, 0, 0, 0
        mov al, 'S'
        call step
        M33 "HIDE", 0x0002, 0, 0, 0
        mov ax, 0x0003
        int 0x10
        mov si, txt_done
        call print_str
        mov ax, 0x4C00
        int 0x21

.too_big:
        mov si, txt_big
        call print_str
        mov ax, 0x4C01
        int 0x21

; SI: the call's name; AX-DX its registers. Prints the registers after it.
call33:
        push si
        int 0x33
        pop si
        push dx
        push cx
        push bx
        push ax
        call print_str
        mov si, txt_regs
.reg:   call print_str
        pop ax
        call print_word
        add si, 5
        cmp byte [si], 0
        jne .reg
        mov al, 10
        call print_char
        ret

; "EVENTS M=...." with the condition bits seen since the last line.
events:
        mov si, txt_events
        call print_str
        xor ax, ax
        xchg ax, [ev_seen]
        call print_word
        mov al, 10
        call print_char
        ret

; AL: the step's name. "M33 STEP n", a key, then the mouse still.
step:
        mov si, txt_step
        call print_str
        call print_char
        mov al, 10
        call print_char
        xor ah, ah
        int 0x16
        ; Still: position and buttons unchanged for two ticks in a row.
.again: mov ax, 3
        int 0x33
        mov [still], bx
        mov [still + 2], cx
        mov [still + 4], dx
        mov cx, 2
        call wait_ticks
        mov ax, 3
        int 0x33
        cmp bx, [still]
        jne .again
        cmp cx, [still + 2]
        jne .again
        cmp dx, [still + 4]
        jne .again
        ret

; Mode 3 with every cell a white-on-blue blank.
text_screen:
        mov ax, 0x0003
        int 0x10
        push word 0xB800
        pop es
        xor di, di
        mov ax, 0x1F20
        mov cx, 80 * 25
        cld
        rep stosw
        ret

; AL into both banks of the CGA's memory.
cga_fill:
        push word 0xB800
        pop es
        xor di, di
        mov cx, 0x4000
        cld
        rep stosb
        ret

; The program's event handler: the condition bits add up.
handler:
        or [cs:ev_seen], ax
        retf
handler2:
        retf

%include "testlib.inc"
%include "hexout.inc"

txt_regs   db " AX=", 0, " BX=", 0, " CX=", 0, " DX=", 0, 0
txt_events db "EVENTS M=", 0
txt_step   db "M33 STEP ", 0
txt_swap   db "SWAP CX=", 0
txt_same   db " SAME=", 0
txt_done   db "M33 DONE", 10, 0
txt_none   db "M33 FAIL no mouse driver", 10, 0
txt_big    db "M33 FAIL the state does not fit", 10, 0
ev_seen    dw 0
still      dw 0, 0, 0
state_buffer times 512 db 0
state_buffer_end:
