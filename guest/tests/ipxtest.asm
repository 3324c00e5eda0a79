; output: IPXTEST.COM
; Exercises the IPX stack AUTOEXEC.BAT loaded from C:\FREEDOS\BIN:
; NE2000.COM again (already loaded, exit 1), type 8137h refused to a second
; taker (KRVIPX holds it), KRVIPX again (exit 2); each load as
; "IPXT LOAD name tt cc" (how it ended, exit code).
; Then, through the far entry of INT 2Fh AX=7A00h, socket 4545h:
;   L  a packet to the own node, a scheduled event, a close that cancels,
;      and a run of itself in mode S, whose short-lived socket closes when
;      it ends while its long-lived one stays;
;   H  waits for a PING, answers PONG to its sender;
;   J  broadcasts PING until a PONG comes back.
; N, on a machine without a card: KRVIPX with no packet driver (exit 1);
;   NE2000.COM with each command line of a table, "IPXT ARGS line tt cc"
;   (2 for a line it refuses, 3 for a good one: no card answers); KRVIPX
;   over a driver that refuses its frame type (exit 3).
; Ends with "IPXT OK" (exit 0) or "IPXT FAIL n".
        bits 16
        cpu 386
        org 0x100

SOCKET  equ 0x4545
CHILD_SHORT equ 0x5555
CHILD_LONG  equ 0x5656

start:
        mov sp, stack_top
        mov bx, (stack_top - $$ + 0x100 + 15) / 16
        mov ah, 0x4A
        int 0x21
        mov si, 0x81
.blank: lodsb
        cmp al, ' '
        je .blank
        and al, 0xDF
        mov [mode], al
        mov [in_seg1], cs
        mov [in_seg2], cs
        mov [out_seg1], cs
        mov [out_seg2], cs
        cmp al, 'S'
        je child_mode
        cmp al, 'N'
        je no_card_mode
        mov byte [esr_expect], 1
        cmp al, 'L'
        jne .modes
        mov byte [esr_expect], 2        ; a listen completed, one cancelled
.modes:

        mov word [run_tail], startup_tail
        mov dx, ne2000_path
        call run
        mov dx, 0x0001
        call check_load
        mov word [run_tail], empty_tail
        ; KRVIPX holds type 8137h: the driver refuses it to anyone else.
        mov ax, 0x0201
        mov bx, 0xFFFF
        xor dl, dl
        mov si, ipx_type
        mov cx, 2
        push cs
        pop es
        mov di, own_receiver
        int 0x60
        mov [refusal], dh
        setc al
        movzx eax, al
        mov edx, 1
        call check32
        movzx eax, byte [refusal]
        mov edx, 10                     ; type in use
        call check32
        mov dx, krvipx_path
        call run
        mov dx, 0x0002
        call check_load

        mov ax, 0x7A00
        int 0x2F
        movzx eax, al
        mov edx, 0xFF
        call check32
        mov [ipx], di
        mov [ipx+2], es
        push cs
        pop es
        mov si, own_address
        mov bx, 9
        call far [ipx]
        mov si, txt_node
        call print_str
        mov si, own_address+4
        mov cx, 6
        call print_bytes
        mov al, 10
        call print_char

        mov al, 0                       ; short-lived
        mov dx, SOCKET
        mov bx, 0
        call far [ipx]
        mov [open1], al
        mov al, 0
        mov dx, SOCKET
        mov bx, 0
        call far [ipx]
        mov [open2], al
        mov al, 0
        xor dx, dx
        mov bx, 0
        call far [ipx]
        mov [dynamic], dx
        mov si, txt_open
        call print_str
        mov al, [open1]
        call print_byte
        mov al, ' '
        call print_char
        mov al, [open2]
        call print_byte
        mov al, ' '
        call print_char
        mov ax, [dynamic]
        xchg al, ah
        call print_word
        mov al, 10
        call print_char
        movzx eax, byte [open1]
        xor edx, edx
        call check32
        movzx eax, byte [open2]
        mov edx, 0xFF
        call check32
        movzx eax, word [dynamic]
        mov edx, 0x0040                 ; 4000h in network order
        call check32

        mov al, [mode]
        cmp al, 'L'
        je local_mode
        cmp al, 'H'
        je host_mode
        jmp join_mode

; ---- N: the refusals, on a machine without a card.
no_card_mode:
        mov dx, krvipx_path
        call run
        mov dx, 0x0001
        call check_load
        mov si, args_table
.line:  mov [args_at], si
        cmp byte [si], 0
        je .lines_done
        mov [run_tail], si
        mov dx, ne2000_path
        call run
        mov [load_result], ax
        mov si, txt_args
        call print_str
        mov si, [args_at]
        lodsb
        movzx cx, al
        inc si                          ; the blank that starts the tail
        dec cx
.text:  lodsb
        call print_char
        loop .text
        call print_load_result
        mov si, [args_at]
        movzx ax, byte [si]
        add si, ax
        add si, 2                       ; the count and the CR
        jmp .line
.lines_done:
        mov word [run_tail], empty_tail
        ; A driver that refuses every type: KRVIPX gives up with exit 3.
        mov ax, 0x3560
        int 0x21
        mov [old_60], bx
        mov [old_60+2], es
        mov ax, 0x2560
        mov dx, refusing_driver
        int 0x21
        mov dx, krvipx_path
        call run
        push ax
        push ds
        mov ax, 0x2560
        lds dx, [old_60]
        int 0x21
        pop ds
        pop ax
        mov dx, 0x0003
        call check_load
        mov si, txt_name
        call report

refusing_driver:
        jmp short .call
        nop
        db "PKT DRVR", 0
.call:  push bp
        mov bp, sp
        or word [bp+6], 1
        pop bp
        mov dh, 10                      ; type in use
        iret

; ---- L: to the own node.
local_mode:
        call listen
        mov si, own_address+4
        mov di, out_immediate
        mov cx, 6
        push cs
        pop es
        rep movsb
        mov si, own_address+4
        mov di, out_header+10
        mov cx, 6
        rep movsb
        mov dword [payload_out], 'LOCA'
        mov byte [payload_out+4], 'L'
        call send
        call await_listen
        call print_received
        mov eax, [payload_in]
        mov edx, 'LOCA'
        call check32
        ; A scheduled event completes after its delay.
        mov word [ecb_event+10], SOCKET
        push cs
        pop es
        mov bx, 8
        call far [ipx]
        mov [marker], ax
        mov ax, 3
        mov bx, 5
        mov si, ecb_event
        call far [ipx]
        mov di, ecb_event
        call await_ecb
        mov bx, 8
        call far [ipx]
        sub ax, [marker]
        mov [elapsed], ax
        mov si, txt_event
        call print_str
        mov al, [ecb_event+9]
        call print_byte
        mov al, 10
        call print_char
        movzx eax, byte [ecb_event+9]
        xor edx, edx
        call check32
        xor eax, eax
        cmp word [elapsed], 3
        setae al
        mov edx, 1
        call check32
        ; Closing the socket cancels a block still listening on it.
        call listen
        mov dx, SOCKET
        mov bx, 1
        call far [ipx]
        mov si, txt_close
        call print_str
        mov al, [ecb_in+8]
        call print_byte
        mov al, ' '
        call print_char
        mov al, [ecb_in+9]
        call print_byte
        mov al, 10
        call print_char
        movzx eax, word [ecb_in+8]
        mov edx, 0xFC00
        call check32
        ; A program's short-lived sockets close when it ends; its long-lived
        ; ones stay open.
        mov word [run_tail], child_tail
        mov dx, self_path
        call run
        mov word [run_tail], empty_tail
        movzx eax, ax
        xor edx, edx
        call check32
        push cs
        pop es
        mov al, 0
        mov dx, CHILD_SHORT
        mov bx, 0
        call far [ipx]
        mov [open1], al
        mov al, 0
        mov dx, CHILD_LONG
        mov bx, 0
        call far [ipx]
        mov [open2], al
        mov si, txt_owned
        call print_str
        mov al, [open1]
        call print_byte
        mov al, ' '
        call print_char
        mov al, [open2]
        call print_byte
        mov al, 10
        call print_char
        movzx eax, byte [open1]
        xor edx, edx
        call check32
        movzx eax, byte [open2]
        mov edx, 0xFF
        call check32
        jmp finish

; ---- S: run by L; opens a short-lived and a long-lived socket and ends.
child_mode:
        mov ax, 0x7A00
        int 0x2F
        mov [ipx], di
        mov [ipx+2], es
        mov al, 0
        mov dx, CHILD_SHORT
        mov bx, 0
        call far [ipx]
        mov ah, al
        push ax
        mov al, 0xFF
        mov dx, CHILD_LONG
        mov bx, 0
        call far [ipx]
        pop dx
        or al, dh                       ; exit code 0 when both opened
        mov ah, 0x4C
        int 0x21

; ---- H: answers the first PING.
host_mode:
        call listen
        call await_listen
        call print_received
        mov eax, [payload_in]
        mov edx, 'PING'
        call check32
        push cs
        pop es
        mov si, ecb_in+28
        mov di, out_immediate
        mov cx, 6
        rep movsb
        mov si, in_header+22
        mov di, out_header+10
        mov cx, 6
        rep movsb
        mov dword [payload_out], 'PONG'
        call send
        jmp finish

; ---- J: PING to everyone until the PONG.
join_mode:
        call listen
        push cs
        pop es
        mov di, out_immediate
        mov cx, 6
        mov al, 0xFF
        rep stosb
        mov di, out_header+10
        mov cx, 6
        rep stosb
        mov dword [payload_out], 'PING'
        mov word [tries], 600
.again: call send
        mov cx, 9                       ; about half a second
.wait:  sti
        hlt
        cmp byte [ecb_in+8], 0
        je .got
        loop .wait
        dec word [tries]
        jnz .again
.got:   call await_listen
        call print_received
        mov eax, [payload_in]
        mov edx, 'PONG'
        call check32
        jmp finish

finish:
        movzx eax, word [esr_count]
        mov si, txt_esr
        call print_str
        call print_word
        mov al, 10
        call print_char
        movzx eax, word [esr_count]
        movzx edx, byte [esr_expect]
        call check32
        mov si, txt_name
        call report

; ---- Helpers.

; run: DS:DX program path. AX = the word of INT 21h AH=4Dh (AH how it
; ended, AL exit code).
run:
        mov [saved_sp], sp
        mov [saved_ss], ss
        mov [load_name], dx
        mov ax, [run_tail]
        mov [exec_block+2], ax
        mov [exec_block+4], cs
        mov word [exec_block+6], 0x5C
        mov [exec_block+8], cs
        mov word [exec_block+10], 0x6C
        mov [exec_block+12], cs
        push cs
        pop es
        mov bx, exec_block
        mov ax, 0x4B00
        int 0x21
        cli
        mov ss, [cs:saved_ss]
        mov sp, [cs:saved_sp]
        sti
        push cs
        pop ds
        push cs
        pop es
        cld
        jnc .ran
        mov ax, 0xFFFF
        ret
.ran:   mov ah, 0x4D
        int 0x21
        ret

; check_load: AX what run gave, DX what it should be.
check_load:
        mov [load_result], ax
        mov [load_expect], dx
        mov si, txt_load
        call print_str
        mov si, [load_name]
        call print_str
        call print_load_result
        movzx eax, word [load_result]
        movzx edx, word [load_expect]
        jmp check32

listen:
        push cs
        pop es
        mov byte [ecb_in+8], 0
        mov word [ecb_in+10], SOCKET
        mov word [ecb_in+4], esr
        mov [ecb_in+6], cs
        mov si, ecb_in
        mov bx, 4
        call far [ipx]
        movzx eax, al
        xor edx, edx
        jmp check32

send:
        push cs
        pop es
        mov word [out_header+16], SOCKET
        mov byte [out_header+5], 4
        mov word [ecb_out+10], SOCKET
        mov si, ecb_out
        mov bx, 3
        call far [ipx]
        movzx eax, byte [ecb_out+9]
        xor edx, edx
        jmp check32

; await_listen: the receive block done within about a minute.
await_listen:
        mov di, ecb_in
; await_ecb: DI -> ECB whose in-use flag must fall to zero.
await_ecb:
        xor ax, ax
        mov es, ax
        mov ebx, [es:0x46C]
        push cs
        pop es
.w:     cmp byte [di+8], 0
        je .done
        sti
        hlt
        push es
        xor ax, ax
        mov es, ax
        mov eax, [es:0x46C]
        pop es
        sub eax, ebx
        cmp eax, 1100
        jb .w
        mov si, txt_timeout
        call print_str
        mov eax, 0xEE
        xor edx, edx
        jmp check32
.done:  ret

print_received:
        mov si, txt_recv
        call print_str
        mov si, payload_in
        mov cx, 4
.c:     lodsb
        call print_char
        loop .c
        mov al, ' '
        call print_char
        mov al, [ecb_in+9]
        call print_byte
        mov al, ' '
        call print_char
        mov ax, [in_header+2]
        xchg al, ah
        call print_word
        mov si, txt_from
        call print_str
        mov si, ecb_in+28
        mov cx, 6
        call print_bytes
        mov al, ' '
        call print_char
        mov si, in_header+22
        mov cx, 6
        call print_bytes
        mov al, 10
        call print_char
        movzx eax, byte [ecb_in+9]
        xor edx, edx
        jmp check32

esr:
        inc word [cs:esr_count]
        retf

own_receiver:
        xor di, di
        mov es, di
        retf

; print_load_result: " HH LL" of load_result (its high byte first), then a
; line feed.
print_load_result:
        mov al, ' '
        call print_char
        mov al, [load_result+1]
        call print_byte
        mov al, ' '
        call print_char
        mov al, [load_result]
        call print_byte
        mov al, 10
        call print_char
        ret

%include "hexout.inc"
%include "testlib.inc"

txt_name     db "IPXT", 0
txt_load     db "IPXT LOAD ", 0
txt_node     db "IPXT NODE ", 0
txt_open     db "IPXT OPEN ", 0
txt_recv     db "IPXT RECV ", 0
txt_from     db " FROM ", 0
txt_event    db "IPXT EVENT ", 0
txt_close    db "IPXT CLOSE ", 0
txt_owned    db "IPXT OWNED ", 0
self_path    db "IPXTEST.COM", 0
child_tail   db 2, " S", 13
run_tail     dw empty_tail
txt_esr      db "IPXT ESR ", 0
txt_timeout  db "IPXT TIMEOUT", 10, 0
krvipx_path  db "C:\FREEDOS\BIN\KRVIPX.COM", 0
ne2000_path  db "C:\FREEDOS\BIN\NE2000.COM", 0
empty_tail   db 0, 13
startup_tail db 15, " 0x60 10 0x300", 13
txt_args     db "IPXT ARGS ", 0
args_at      dw 0
refusal      db 0
old_60       dd 0
; Command tails for NE2000.COM: a count, the text from its leading blank,
; a CR; a zero count ends the table.
%macro tail 1
%strlen %%n %1
        db %%n + 1, " ", %1, 13
%endmacro
args_table:
        tail "0x60 10 0x300"
        tail "60 3 320"
        tail "0X80 15 0x340"
        tail "0x7f 2 0x280"
        tail "0x5F 10 0x300"
        tail "0x81 10 0x300"
        tail "0x60 6 0x300"
        tail "0x60 16 0x300"
        tail "0x60 10 0x310"
        tail "0x60 10 0x3F0"
        tail "0x60 10 0x1E0"
        tail "0x60 10 0x400"
        tail "0x60 10"
        tail "0x60 10 0x300 7"
        tail "0x60 1O 0x300"
        tail "0x 10 0x300"
        tail "0x60 10 0x10300"
        db 0
ipx_type     db 0x81, 0x37
mode         db 0
esr_expect   db 0
load_result  dw 0
load_expect  dw 0
open1        db 0
open2        db 0
dynamic      dw 0
own_handle   dw 0
esr_count    dw 0
marker       dw 0
elapsed      dw 0
tries        dw 0
load_name    dw 0
saved_sp     dw 0
saved_ss     dw 0
ipx          dd 0
own_address  times 10 db 0
exec_block   dw 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF

; Receive block: header and payload in two fragments.
ecb_in       times 34 db 0
             dw 2
             dw in_header
in_seg1      dw 0
             dw 30
             dw payload_in
in_seg2      dw 0
             dw 64
in_header    times 30 db 0
payload_in   times 64 db 0

ecb_out      times 28 db 0
out_immediate times 6 db 0
             dw 2
             dw out_header
out_seg1     dw 0
             dw 30
             dw payload_out
out_seg2     dw 0
             dw 16
out_header   times 30 db 0
payload_out  times 16 db 0

ecb_event    times 36 db 0

             times 1024 db 0
stack_top:
