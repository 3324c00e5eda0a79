; output: LPTSEND.COM
; Sends "LPT1" to the first parallel port byte by byte, each with a strobe
; pulse on the control port, then reads the port back and asks the BIOS:
; "LPT D=d C=c S=s I=i" in hex, d the data latch, c the control port, s the
; status port, i the printer status of INT 17h AH=02h. Ends with "LPT OK".
        bits 16
        cpu 386
        org 0x100

LPT_DATA equ 0x378
LPT_STAT equ 0x379
LPT_CTRL equ 0x37A

start:
        mov si, message
.send:  lodsb
        test al, al
        jz .sent
        mov dx, LPT_DATA
        out dx, al
        mov dx, LPT_CTRL
        mov al, 0x0D                ; strobe with init and select held
        out dx, al
        mov al, 0x0C
        out dx, al
        jmp .send
.sent:  mov si, txt_d
        mov dx, LPT_DATA
        call show_port
        mov si, txt_c
        mov dx, LPT_CTRL
        call show_port
        mov si, txt_s
        mov dx, LPT_STAT
        call show_port
        mov si, txt_i
        call print_str
        mov ah, 0x02
        xor dx, dx
        int 0x17
        movzx eax, ah
        call print_hex32
        mov al, 10
        call print_char
        mov si, txt_name
        xor al, al
        jmp report_exit

; show_port: SI -> label, DX = port; prints the label and the byte.
show_port:
        call print_str
        in al, dx
        movzx eax, al
        call print_hex32
        ret

%include "testlib.inc"

message  db "LPT1", 0
txt_name db "LPT", 0
txt_d    db "LPT D=", 0
txt_c    db " C=", 0
txt_s    db " S=", 0
txt_i    db " I=", 0
