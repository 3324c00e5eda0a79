; output: DRVFIND.COM
; A stand-in game that wants a mouse, a CD-ROM and extended memory: it asks
; each driver the way games do and prints one line for each, then ends.
;   MOUSE aaaa bbbb      INT 33h AX=0: FFFFh when a driver is there, buttons
;   CD bbbb cccc kkkk    INT 2Fh AX=1500h drive count and first letter
;                        (0 = A:), AX=150Bh on that letter (non-zero: a CD)
;   XMS pp               INT 2Fh AX=4300h: 80h when an XMS manager is there
;   ALLOC aaaa ffff      XMS 09h of 1 MB (1 = done), 0Ah to free it again
;                        (else 0 and the error code)
;   DONE
; Every line also goes to the console port 0xE9.
        bits 16
        cpu 386
        org 0x100

        xor ax, ax                      ; no handler at all: no mouse
        xor bx, bx
        mov es, ax
        mov dx, [es:0x33*4+2]
        push cs
        pop es
        test dx, dx
        jz .no_mouse
        int 0x33
.no_mouse:
        mov si, msg_mouse
        call print_str
        call print_word
        call space
        mov ax, bx
        call print_word
        call newline

        mov ax, 0x1500
        xor bx, bx
        xor cx, cx
        int 0x2F
        mov si, msg_cd
        call print_str
        mov ax, bx
        call print_word
        call space
        mov ax, cx
        call print_word
        call space
        mov ax, 0x150B
        int 0x2F
        call print_word
        call newline

        mov ax, 0x4300
        int 0x2F
        mov ah, al
        mov si, msg_xms
        call print_str
        call print_byte
        call newline
        xor bx, bx
        cmp ah, 0x80                    ; newline takes AL
        jne .no_xms
        mov ax, 0x4310
        int 0x2F
        mov [xms], bx
        mov [xms+2], es
        mov ah, 0x09
        mov dx, 1024
        call far [xms]
        mov [alloc], ax
        cmp ax, 1
        je .allocated
        movzx bx, bl                    ; the error code instead
        jmp .no_xms
.allocated:
        mov ah, 0x0A
        call far [xms]
        mov bx, ax
.no_xms:
        mov si, msg_alloc
        call print_str
        mov ax, [alloc]
        call print_word
        call space
        mov ax, bx
        call print_word
        call newline

        mov si, msg_done
        call print_str
        mov ax, 0x4C00
        int 0x21

space:
        mov al, ' '
        jmp print_char

newline:
        mov al, 10
        jmp print_char

%include "testlib.inc"
%include "hexout.inc"

msg_mouse:      db "MOUSE ", 0
msg_cd:         db "CD ", 0
msg_xms:        db "XMS ", 0
msg_alloc:      db "ALLOC ", 0
msg_done:       db "DONE", 10, 0

xms:            dd 0
alloc:          dw 0
