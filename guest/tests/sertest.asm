; output: SERTEST.COM
; Talks through COM1 (3F8h, divisor 12: 9600 baud, 8N1, DTR and RTS on),
; polling the UART. The command tail picks the part it plays:
;   T  the modem's command table: each command and everything the modem
;      gives back until it falls silent, as "SER <what came back>";
;   A  answers a call: ATS0=1, waits for CONNECT, takes "HELLO 2", sends
;      "HELLO 1", waits for NO CARRIER;
;   D  dials machine 1 (again while the modem says BUSY), sends "HELLO 2",
;      takes "HELLO 1", leaves data mode with +++ and hangs up with ATH;
;   1  null modem, first side: waits for "LINE 2", answers "LINE 1";
;   2  null modem, second side: sends "LINE 2" until "LINE 1" comes.
; What each step received is printed as "SER <step> <bytes>", carriage
; returns and line feeds shown as \r and \n. Ends "SER OK" or "SER FAIL n".
        bits 16
        cpu 386
        org 0x100

COM     equ 0x3F8
LONG_WAIT equ 20000                     ; ticks: the other program may start late

start:
        mov si, 0x81
.blank: lodsb
        cmp al, ' '
        je .blank
        and al, 0xDF
        mov [mode], al

        mov dx, COM+3
        mov al, 0x80
        out dx, al
        mov dx, COM
        mov al, 12
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM+3
        mov al, 0x03
        out dx, al
        mov dx, COM+2
        mov al, 0x07
        out dx, al
        mov dx, COM+4
        mov al, 0x03
        out dx, al
        mov dx, COM+1
        xor al, al
        out dx, al
        call drain

        mov al, [mode]
        cmp al, 'T'
        je table_mode
        cmp al, 'A'
        je answer_mode
        cmp al, 'D'
        je dial_mode
        cmp al, '1' & 0xDF
        je first_mode
        jmp second_mode

; ---- T: each command and its answer.
table_mode:
        mov si, commands
.next:  cmp byte [si], 0
        je .done
        push si
        call send_str
        mov cx, 9
        call collect_quiet
        mov si, txt_ser
        call print_str
        call print_buffer
        pop si
.skip:  lodsb
        test al, al
        jnz .skip
        jmp .next
.done:  jmp finish

; ---- A: the answering side.
answer_mode:
        mov si, cmd_autoanswer
        call send_str
        mov si, want_ok
        mov cx, 182
        call collect_until
        call expect_found
        mov si, want_connect
        mov cx, LONG_WAIT
        call collect_until
        call expect_found
        mov si, txt_call
        call print_step
        mov si, want_hello2
        mov cx, LONG_WAIT
        call collect_until
        call expect_found
        mov si, txt_data
        call print_step
        mov si, say_hello1
        call send_str
        mov si, want_nocarrier
        mov cx, LONG_WAIT
        call collect_until
        call expect_found
        mov si, txt_end
        call print_step
        jmp finish

; ---- D: the calling side.
dial_mode:
        mov word [tries], 2000
.dial:  mov si, cmd_dial
        call send_str
        mov word [target2], want_busy
        mov si, want_connect
        mov cx, 1092
        call collect_until
        mov word [target2], 0
        jc .again
        mov si, want_busy
        call buffer_has
        jc .connected
.again: mov cx, 9
        call wait_ticks
        dec word [tries]
        jnz .dial
        stc
        call expect_found
.connected:
        mov si, txt_call
        call print_step
        mov si, say_hello2
        call send_str
        mov si, want_hello1
        mov cx, LONG_WAIT
        call collect_until
        call expect_found
        mov si, txt_data
        call print_step
        ; The escape needs a second of silence on both sides of "+++".
        mov cx, 25
        call wait_ticks
        mov si, escape
        call send_str
        mov si, want_ok
        mov cx, 182
        call collect_until
        call expect_found
        mov si, txt_escape
        call print_step
        mov si, cmd_hangup
        call send_str
        mov si, want_ok
        mov cx, 182
        call collect_until
        call expect_found
        mov si, txt_hangup
        call print_step
        jmp finish

; ---- 1 and 2: the null-modem cable.
first_mode:
        mov si, want_line2
        mov cx, LONG_WAIT
        call collect_until
        call expect_found
        mov si, txt_data
        call print_step
        mov si, say_line1
        call send_str
        jmp finish

second_mode:
        mov word [tries], 2000
.again: mov si, say_line2
        call send_str
        mov si, want_line1
        mov cx, 9
        call collect_until
        jnc .got
        dec word [tries]
        jnz .again
        stc
        call expect_found
.got:   mov si, txt_data
        call print_step
        jmp finish

finish:
        mov si, txt_name
        call report

; ---- Helpers.

; expect_found: a failed check when carry is set (a wait ran out).
expect_found:
        pushf
        setc al
        movzx eax, al
        xor edx, edx
        call check32
        popf
        ret

; drain: whatever the receiver holds is dropped.
drain:
        mov dx, COM+5
        in al, dx
        test al, 1
        jz .out
        mov dx, COM
        in al, dx
        jmp drain
.out:   ret

; send_str: DS:SI zero-terminated text, byte by byte as the transmitter
; frees up.
send_str:
        lodsb
        test al, al
        jz .out
        mov ah, al
        mov dx, COM+5
.wait:  in al, dx
        test al, 0x20
        jz .wait
        mov dx, COM
        mov al, ah
        out dx, al
        jmp send_str
.out:   ret

; take_byte: carry clear and AL the byte when one is waiting; it joins the
; buffer.
take_byte:
        mov dx, COM+5
        in al, dx
        test al, 1
        jz .none
        mov dx, COM
        in al, dx
        mov bx, [buffer_length]
        cmp bx, BUFFER_SIZE
        jae .full
        mov [buffer+bx], al
        inc word [buffer_length]
.full:  clc
        ret
.none:  stc
        ret

; collect_quiet: the buffer anew, filled until CX ticks pass without a byte
; (at most ten seconds in all).
collect_quiet:
        mov word [buffer_length], 0
        call now
        mov [quiet_since], ax
        mov [started], ax
.poll:  call take_byte
        jc .idle
        call now
        mov [quiet_since], ax
        jmp .poll
.idle:  call now
        mov bx, ax
        sub bx, [started]
        cmp bx, 182
        jae .out
        sub ax, [quiet_since]
        cmp ax, cx
        jb .poll
.out:   ret

; collect_until: the buffer anew, filled until it ends with the text at SI
; (or with the one at [target2] when that is set), within CX ticks; carry
; when the time ran out.
collect_until:
        mov word [buffer_length], 0
        mov [target], si
        mov [limit], cx
        call now
        mov [started], ax
.poll:  call take_byte
        jc .idle
        call buffer_ends
        jnc .out
        cmp word [target2], 0
        je .poll
        push word [target]
        push word [target2]
        pop word [target]
        call buffer_ends
        pop word [target]
        jnc .out
        jmp .poll
.idle:  call now
        sub ax, [started]
        cmp ax, [limit]
        jb .poll
        stc
.out:   ret

; buffer_ends: carry clear when the buffer ends with [target].
buffer_ends:
        push si
        push di
        push cx
        mov si, [target]
        call str_length
        mov bx, [buffer_length]
        cmp bx, cx
        jb .no
        lea di, [buffer+bx]
        sub di, cx
        push ds
        pop es
        repe cmpsb
        jne .no
        pop cx
        pop di
        pop si
        clc
        ret
.no:    pop cx
        pop di
        pop si
        stc
        ret

; buffer_has: carry clear when the text at SI is somewhere in the buffer.
buffer_has:
        call str_length
        mov bx, [buffer_length]
        sub bx, cx
        jb .no
        xor di, di
.at:    push si
        push di
        push cx
        add di, buffer
        push ds
        pop es
        repe cmpsb
        pop cx
        pop di
        pop si
        je .yes
        inc di
        cmp di, bx
        jbe .at
.no:    stc
        ret
.yes:   clc
        ret

; str_length: CX = length of the text at SI.
str_length:
        push si
        xor cx, cx
.l:     lodsb
        test al, al
        jz .e
        inc cx
        jmp .l
.e:     pop si
        ret

; now: AX = the low word of the BIOS tick count.
now:
        push es
        xor ax, ax
        mov es, ax
        mov ax, [es:0x46C]
        pop es
        ret

; print_step: "SER <step> <buffer>"; SI -> the step's name.
print_step:
        push si
        mov si, txt_ser
        call print_str
        pop si
        call print_str
        mov al, ' '
        call print_char
; print_buffer: the buffer with \r and \n spelled out, then a line feed.
print_buffer:
        mov si, buffer
        mov cx, [buffer_length]
        jcxz .end
.c:     lodsb
        cmp al, 13
        je .cr
        cmp al, 10
        je .lf
        cmp al, ' '
        jb .dot
        cmp al, 0x7E
        ja .dot
        call print_char
        jmp .n
.cr:    mov al, '\'
        call print_char
        mov al, 'r'
        call print_char
        jmp .n
.lf:    mov al, '\'
        call print_char
        mov al, 'n'
        call print_char
        jmp .n
.dot:   mov al, '.'
        call print_char
.n:     loop .c
.end:   mov al, 10
        jmp print_char

%include "testlib.inc"

BUFFER_SIZE equ 1024

txt_name       db "SER", 0
txt_ser        db "SER ", 0
txt_call       db "CALL", 0
txt_data       db "DATA", 0
txt_end        db "END", 0
txt_escape     db "ESCAPE", 0
txt_hangup     db "HANGUP", 0
commands       db "ATS7?", 13, 0
               db "ATI", 13, 0
               db "HELLO", 13, 0
               db "ATD1", 13, 0
               db "ATS0=2S0?", 13, 0
               db "ATV0I", 13, 0
               db "ATZ", 13, 0
               db 0
cmd_autoanswer db "ATS0=1", 13, 0
cmd_dial       db "ATD1", 13, 0
cmd_hangup     db "ATH", 13, 0
escape         db "+++", 0
say_hello1     db "HELLO 1", 13, 0
say_hello2     db "HELLO 2", 13, 0
say_line1      db "LINE 1", 13, 0
say_line2      db "LINE 2", 13, 0
want_ok        db "OK", 13, 10, 0
want_connect   db "CONNECT 9600", 13, 10, 0
want_busy      db "BUSY", 13, 10, 0
want_hello1    db "HELLO 1", 13, 0
want_hello2    db "HELLO 2", 13, 0
want_line1     db "LINE 1", 13, 0
want_line2     db "LINE 2", 13, 0
want_nocarrier db "NO CARRIER", 13, 10, 0
mode           db 0
tries          dw 0
target         dw 0
target2        dw 0
limit          dw 0
started        dw 0
quiet_since    dw 0
buffer_length  dw 0
buffer         times BUFFER_SIZE db 0
