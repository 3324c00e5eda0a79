; output: NE2PKT.COM
; A small resident packet driver for an NE2000, taking the usual packet
; driver command line "<int> <irq> <port>" (hex int 60h-80h and port
; 200h-3E0h on a 20h boundary, each with an optional 0x; decimal IRQ 2-15,
; 2 meaning 9), or 60h, IRQ 10 and 300h with no arguments: driver_info, access_type, release_type, send_pkt, get_address,
; reset_interface and terminate (refused), the calling conventions of the
; packet driver interface (errors: carry set, code in DH). Received frames
; are matched against the handles' types and handed to their receivers
; (AX=0 asks for a buffer, AX=1 says it is filled). It keeps interrupts off
; while it works, so the receive interrupt never meets a transfer half done.
; Prints "NE2PKT: INT 60h, IRQ 10, port 300h" and stays resident;
; "NE2PKT: already loaded" (exit 1) when the interrupt already carries a
; driver, a usage line (exit 2) for a command line it cannot take, and
; "NE2PKT: no NE2000 at port 300h" (exit 3) when nothing answers there.
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

R_CR      equ 0
R_PSTART  equ 1
R_PSTOP   equ 2
R_BNRY    equ 3
R_TPSR    equ 4
R_TBCR0   equ 5
R_TBCR1   equ 6
R_ISR     equ 7
R_RSAR0   equ 8
R_RSAR1   equ 9
R_RBCR0   equ 10
R_RBCR1   equ 11
R_RCR     equ 12
R_TCR     equ 13
R_DCR     equ 14
R_IMR     equ 15
R_DATA    equ 0x10
R_RESET   equ 0x1F
R_CURR    equ 7                    ; page 1
RING_START equ 0x46
RING_STOP  equ 0x80
TX_PAGE    equ 0x40
MAX_HANDLES equ 4
MAX_TYPE    equ 8
MAX_FRAME   equ 1514
; IRQs 2, 3, 4, 5, 7, 9, 10, 11, 12 and 15, one bit each.
IRQ_LINES   equ 0x9EBC

; Error codes of the interface.
E_NO_CLASS   equ 1
E_NO_TYPE    equ 2
E_NO_NUMBER  equ 3
E_BAD_TYPE   equ 5
E_NO_SPACE   equ 9
E_TYPE_INUSE equ 10
E_BAD_COMMAND equ 11
E_CANT_SEND  equ 12
E_BAD_HANDLE equ 1
E_CANT_TERMINATE equ 7

; DX = the card's register at offset %1.
%macro setport 1
        mov dx, [cs:io_base]
%if %1 != 0
        add dx, %1
%endif
%endmacro

%macro outp 2
        setport %1
        mov al, %2
        out dx, al
%endmacro

        jmp init

; ---- INT 60h: the signature sits three bytes into the handler.
pkt_entry:
        jmp short pkt_main
        nop
        db "PKT DRVR", 0

; Handle records: used flag, type length, type bytes, receiver far pointer.
H_USED  equ 0
H_LEN   equ 1
H_TYPE  equ 2
H_RECV  equ 2+MAX_TYPE
H_SIZE  equ 2+MAX_TYPE+4

handles     times MAX_HANDLES*H_SIZE db 0
mac         times 6 db 0
driver_name db "NE2PKT", 0
next_page   db RING_START+1
old_irq     dd 0
io_base     dw 0x300
irq_slave   db 1                        ; the IRQ is on the second PIC

; The caller's flags are at [bp+6] once BP is pushed: the result's carry
; goes there so IRET hands it back.
pkt_main:
        push bp
        mov bp, sp
        cld
        cmp ah, 1
        je f_info
        cmp ah, 2
        je f_access
        cmp ah, 3
        je f_release
        cmp ah, 4
        je f_send
        cmp ah, 5
        je f_terminate
        cmp ah, 6
        je f_address
        cmp ah, 7
        je ok
        mov dh, E_BAD_COMMAND
fail:   or word [bp+6], 1
        pop bp
        iret
ok:     and word [bp+6], 0xFFFE
        pop bp
        iret

f_info:
        mov bx, 0x0001                  ; version
        mov cx, 0x0100                  ; class 1 (Ethernet), number 0
        mov dx, 54                      ; interface type: NE2000
        push cs
        pop ds
        mov si, driver_name
        mov al, 1                       ; basic functions
        jmp ok

f_terminate:
        mov dh, E_CANT_TERMINATE
        jmp fail

; AL class, BX type, DL number, DS:SI type bytes, CX their count, ES:DI
; receiver. Returns AX = handle.
f_access:
        cmp al, 1
        je .class
        mov dh, E_NO_CLASS
        jmp fail
.class: cmp dl, 0
        je .number
        mov dh, E_NO_NUMBER
        jmp fail
.number:
        cmp cx, MAX_TYPE
        jbe .len
        mov dh, E_BAD_TYPE
        jmp fail
.len:   push bx
        push cx
        push si
        push di
        push es
        ; Refuse a type that overlaps one already taken (the shorter is a
        ; prefix of the longer).
        xor bx, bx
.scan:  cmp byte [cs:handles+bx+H_USED], 0
        je .next
        push cx
        push si
        mov al, [cs:handles+bx+H_LEN]
        cmp al, cl
        jae .short
        mov cl, al
.short: xor ch, ch
        lea di, [bx+handles+H_TYPE]
        push cs
        pop es
        repe cmpsb
        pop si
        pop cx
        je .inuse
.next:  add bx, H_SIZE
        cmp bx, MAX_HANDLES*H_SIZE
        jb .scan
        xor bx, bx
.free:  cmp byte [cs:handles+bx+H_USED], 0
        je .take
        add bx, H_SIZE
        cmp bx, MAX_HANDLES*H_SIZE
        jb .free
        pop es
        pop di
        pop si
        pop cx
        pop bx
        mov dh, E_NO_SPACE
        jmp fail
.inuse: pop es
        pop di
        pop si
        pop cx
        pop bx
        mov dh, E_TYPE_INUSE
        jmp fail
.take:  mov byte [cs:handles+bx+H_USED], 1
        mov [cs:handles+bx+H_LEN], cl
        pop ax                          ; receiver segment
        mov [cs:handles+bx+H_RECV+2], ax
        pop ax
        mov [cs:handles+bx+H_RECV], ax
        push cs
        pop es
        lea di, [bx+handles+H_TYPE]
        pop si
        push si
        xor ch, ch
        rep movsb
        mov ax, [cs:handles+bx+H_RECV]
        mov di, ax
        mov ax, [cs:handles+bx+H_RECV+2]
        mov es, ax
        pop si
        pop cx
        mov ax, bx
        pop bx
        push dx
        xor dx, dx
        push bx
        mov bx, H_SIZE
        div bx
        pop bx
        pop dx
        inc ax                          ; handles count from 1
        jmp ok

; BX handle -> BX offset of its record, carry when it is not a live handle.
handle_record:
        cmp bx, 1
        jb .bad
        cmp bx, MAX_HANDLES
        ja .bad
        dec bx
        imul bx, bx, H_SIZE
        cmp byte [cs:handles+bx+H_USED], 0
        je .bad
        clc
        ret
.bad:   stc
        ret

f_release:
        push bx
        call handle_record
        jc .bad
        mov byte [cs:handles+bx+H_USED], 0
        pop bx
        jmp ok
.bad:   pop bx
        mov dh, E_BAD_HANDLE
        jmp fail

; BX handle, ES:DI buffer, CX its size. Returns CX = 6.
f_address:
        push bx
        call handle_record
        pop bx
        jnc .live
        mov dh, E_BAD_HANDLE
        jmp fail
.live:  cmp cx, 6
        jae .room
        mov dh, E_NO_SPACE
        jmp fail
.room:  push si
        push di
        push ds
        push cs
        pop ds
        mov si, mac
        mov cx, 6
        rep movsb
        pop ds
        pop di
        pop si
        mov cx, 6
        jmp ok

; DS:SI frame, CX length (14 to 1514; shorter frames are padded by the card
; to the minimum only if the caller asks for it, so the length is raised).
f_send:
        cmp cx, 14
        jb .bad
        cmp cx, MAX_FRAME
        ja .bad
        push ax
        push bx
        push cx
        push dx
        push si
        mov bx, cx
        cmp bx, 60
        jae .long
        mov bx, 60
.long:  outp R_RSAR0, 0
        outp R_RSAR1, TX_PAGE
        inc cx
        and cx, 0xFFFE
        setport R_RBCR0
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        outp R_CR, 0x12
        shr cx, 1
        setport R_DATA
        rep outsw
        call wait_rdc
        outp R_TPSR, TX_PAGE
        setport R_TBCR0
        mov al, bl
        out dx, al
        inc dx
        mov al, bh
        out dx, al
        outp R_CR, 0x26
        setport R_ISR
        mov cx, 0xFFFF
.tx:    in al, dx
        test al, 0x0A                   ; sent, or aborted
        jnz .done
        loop .tx
.done:  mov ah, al
        mov al, 0x0A
        out dx, al
        test ah, 0x02
        pop si
        pop dx
        pop cx
        pop bx
        pop ax
        jz .bad
        jmp ok
.bad:   mov dh, E_CANT_SEND
        jmp fail

wait_rdc:
        push cx
        setport R_ISR
        mov cx, 0xFFFF
.w:     in al, dx
        test al, 0x40
        jnz .d
        loop .w
.d:     mov al, 0x40
        out dx, al
        pop cx
        ret

; ---- IRQ 10: every frame between the next page and CURR goes to the
; receiver of the handle whose type it carries.
irq_handler:
        pushad
        push ds
        push es
        cld
        push cs
        pop ds
        outp R_ISR, 0x1F               ; received, sent, errors, overwrite
.more:  outp R_CR, 0x62                 ; page 1, remote DMA off
        setport R_CURR
        in al, dx
        mov ah, al
        outp R_CR, 0x22
        cmp ah, [next_page]
        je .idle
        call take_frame
        jmp .more
.idle:  mov al, 0x20
        cmp byte [irq_slave], 0
        je .master
        out 0xA0, al
.master:
        out 0x20, al
        pop es
        pop ds
        popad
        iret

; Reads the frame at next_page into frame_buf, offers it, and moves BNRY.
take_frame:
        outp R_RSAR0, 0
        setport R_RSAR1
        mov al, [next_page]
        out dx, al
        outp R_RBCR0, 4
        outp R_RBCR1, 0
        outp R_CR, 0x0A
        setport R_DATA
        in ax, dx
        mov [rx_status], ax
        in ax, dx
        mov [rx_length], ax
        call wait_rdc
        mov cx, [rx_length]
        sub cx, 4                       ; the CRC stays behind
        jbe .skip
        cmp cx, MAX_FRAME
        ja .skip
        mov [frame_length], cx
        inc cx
        and cx, 0xFFFE
        outp R_RSAR0, 4
        setport R_RSAR1
        mov al, [next_page]
        out dx, al
        setport R_RBCR0
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        outp R_CR, 0x0A
        shr cx, 1
        push ds
        pop es
        mov di, frame_buf
        setport R_DATA
        rep insw
        call wait_rdc
        call deliver
.skip:  mov al, [rx_status+1]
        cmp al, RING_START
        jb .reset
        cmp al, RING_STOP
        jae .reset
        mov [next_page], al
        jmp .bnry
.reset: ; A header that makes no sense: drop the whole ring.
        outp R_CR, 0x62
        setport R_CURR
        in al, dx
        mov [next_page], al
        outp R_CR, 0x22
        mov al, [next_page]
.bnry:  dec al
        cmp al, RING_START
        jae .set
        mov al, RING_STOP-1
.set:   setport R_BNRY
        out dx, al
        ret

; Hands frame_buf to the first handle whose type matches bytes 12 on.
deliver:
        xor bx, bx
.scan:  cmp byte [handles+bx+H_USED], 0
        je .next
        movzx cx, byte [handles+bx+H_LEN]
        jcxz .found                     ; no type: every frame
        mov si, frame_buf+12
        lea di, [bx+handles+H_TYPE]
        push ds
        pop es
        repe cmpsb
        je .found
.next:  add bx, H_SIZE
        cmp bx, MAX_HANDLES*H_SIZE
        jb .scan
        ret
.found: mov ax, [handles+bx+H_RECV]
        mov [upcall], ax
        mov ax, [handles+bx+H_RECV+2]
        mov [upcall+2], ax
        mov ax, bx
        xor dx, dx
        mov cx, H_SIZE
        div cx
        inc ax
        mov [upcall_handle], ax
        mov bx, ax
        xor ax, ax
        mov cx, [frame_length]
        push ds
        call far [upcall]
        pop ds
        mov ax, es
        or ax, di
        jz .drop
        push di
        push es
        mov si, frame_buf
        mov cx, [frame_length]
        rep movsb
        pop ds
        pop si
        mov ax, 1
        mov bx, [cs:upcall_handle]
        mov cx, [cs:frame_length]
        push cs
        call far [cs:upcall]
        pop ds
.drop:  ret

rx_status     dw 0
rx_length     dw 0
frame_length  dw 0
upcall        dd 0
upcall_handle dw 0
frame_buf     times 1516 db 0

resident_end:

; ---- Transient part.
init:
        call parse_args
        jnc .args
        mov dx, txt_usage
        mov ah, 9
        int 0x21
        mov ax, 0x4C02
        int 0x21
.args:  mov ah, 0x35
        mov al, [pkt_int]
        int 0x21
        cmp dword [es:bx+3], 'PKT '
        jne .free
        cmp dword [es:bx+7], 'DRVR'
        jne .free
        mov dx, txt_loaded
        mov ah, 9
        int 0x21
        mov ax, 0x4C01
        int 0x21
.free:
        setport R_RESET
        in al, dx
        out dx, al
        setport R_ISR
        mov cx, 0xFFFF
.rst:   in al, dx
        test al, 0x80
        jnz .reset_done
        loop .rst
.reset_done:
        ; A port with no card on it reads back FFh, not the command written.
        outp R_CR, 0x21
        in al, dx
        cmp al, 0x21
        je .card
        push cs
        pop es
        mov di, msg_buf
        mov si, txt_nocard
        call put_str
        mov ax, [io_base]
        call put_hex
        mov si, txt_h_end
        call put_str
        mov dx, msg_buf
        mov ah, 9
        int 0x21
        mov ax, 0x4C03
        int 0x21
.card:
        outp R_DCR, 0x49                ; word transfers
        outp R_RBCR0, 0
        outp R_RBCR1, 0
        outp R_RCR, 0x04                ; own address and broadcasts
        outp R_TCR, 0x02
        outp R_PSTART, RING_START
        outp R_PSTOP, RING_STOP
        outp R_BNRY, RING_START
        outp R_ISR, 0xFF
        outp R_RSAR0, 0
        outp R_RSAR1, 0
        outp R_RBCR0, 12
        outp R_RBCR1, 0
        outp R_CR, 0x0A
        push cs
        pop es
        setport R_DATA
        mov di, mac
        mov cx, 6
.prom:  in ax, dx
        stosb
        loop .prom
        call wait_rdc
        outp R_CR, 0x61
        mov si, mac
        setport 1
        mov cx, 6
.par:   lodsb
        out dx, al
        inc dx
        loop .par
        outp R_CURR, RING_START+1
        outp R_CR, 0x22
        outp R_TCR, 0x00

        mov ah, 0x35
        mov al, [irq_vector]
        int 0x21
        mov [old_irq], bx
        mov [old_irq+2], es
        mov ah, 0x25
        mov al, [irq_vector]
        mov dx, irq_handler
        int 0x21
        mov ah, 0x25
        mov al, [pkt_int]
        mov dx, pkt_entry
        int 0x21
        outp R_IMR, 0x01                ; received frames
        mov bl, [irq_mask]
        not bl
        cmp byte [irq_slave], 0
        je .master
        in al, 0xA1
        and al, bl
        out 0xA1, al
        mov bl, 0xFB                    ; and the cascade on the first PIC
.master:
        in al, 0x21
        and al, bl
        out 0x21, al

        push cs
        pop es
        mov di, msg_buf
        mov si, txt_ready
        call put_str
        movzx ax, byte [pkt_int]
        call put_hex
        mov si, txt_ready_irq
        call put_str
        mov al, [irq_number]
        call put_dec
        mov si, txt_ready_port
        call put_str
        mov ax, [io_base]
        call put_hex
        mov si, txt_h_end
        call put_str
        mov dx, msg_buf
        mov ah, 9
        int 0x21
        STAY_RESIDENT PARAGRAPHS(resident_end)

; The command line: nothing (60h, IRQ 10, 300h) or "<int> <irq> <port>".
; Sets pkt_int, irq_number, irq_vector, irq_mask, irq_slave and io_base;
; carry for anything else.
parse_args:
        mov si, 0x81
        call skip_blanks
        jnc .given
        clc
        ret
.given: call read_hex
        jc .bad
        cmp ax, 0x60
        jb .bad
        cmp ax, 0x80
        ja .bad
        mov [pkt_int], al
        call skip_blanks
        jc .bad
        call read_dec
        jc .bad
        ; The lines an NE2000 can be set to.
        cmp ax, 15
        ja .bad
        mov dx, IRQ_LINES
        bt dx, ax
        jnc .bad
        mov [irq_number], al
        call skip_blanks
        jc .bad
        call read_hex
        jc .bad
        cmp ax, 0x200
        jb .bad
        cmp ax, 0x3E0
        ja .bad
        test ax, 0x1F
        jnz .bad
        mov [io_base], ax
        call skip_blanks
        jnc .bad                        ; something after the port
        ; IRQ 2 reaches the CPU as IRQ 9 through the cascade.
        mov cl, [irq_number]
        cmp cl, 2
        jne .irq
        mov cl, 9
.irq:   mov byte [irq_slave], 0
        mov al, cl
        add al, 8
        cmp cl, 8
        jb .vector
        mov byte [irq_slave], 1
        sub cl, 8
        mov al, cl
        add al, 0x70
.vector:
        mov [irq_vector], al
        mov al, 1
        shl al, cl
        mov [irq_mask], al
        clc
        ret
.bad:   stc
        ret

; SI past blanks and tabs; carry at the end of the line.
skip_blanks:
        cmp si, 0x100
        jae .end
        mov al, [si]
        cmp al, ' '
        je .next
        cmp al, 9
        je .next
        cmp al, 13
        je .end
        clc
        ret
.next:  inc si
        jmp skip_blanks
.end:   stc
        ret

; Ends a number: a blank or the end of the line follows it.
%macro number_end 1
        cmp bl, ' '
        je %1
        cmp bl, 9
        je %1
        cmp bl, 13
        je %1
%endmacro

; AX = the hex number at SI (an optional 0x before it, at most FFFFh);
; carry when there is none or it runs into other characters.
read_hex:
        cmp byte [si], '0'
        jne .start
        mov al, [si+1]
        or al, 0x20
        cmp al, 'x'
        jne .start
        add si, 2
.start: xor ax, ax
        xor cx, cx                      ; digits taken
.digit: mov bl, [si]
        number_end .done
        sub bl, '0'
        cmp bl, 9
        jbe .add
        or bl, 0x20
        sub bl, 'a' - '0'
        cmp bl, 5
        ja .bad
        add bl, 10
.add:   test ax, 0xF000
        jnz .bad
        shl ax, 4
        or al, bl
        inc si
        inc cx
        jmp .digit
.done:  jcxz .bad
        clc
        ret
.bad:   stc
        ret

; AX = the decimal number at SI (at most 99); carry as read_hex.
read_dec:
        xor ax, ax
        xor bh, bh
        xor cx, cx
.digit: mov bl, [si]
        number_end .done
        sub bl, '0'
        cmp bl, 9
        ja .bad
        cmp cx, 2
        jae .bad
        imul ax, ax, 10
        add al, bl
        inc si
        inc cx
        jmp .digit
.done:  jcxz .bad
        clc
        ret
.bad:   stc
        ret

; Copies the zero-ended string at SI to DI (the zero stays behind).
put_str:
        lodsb
        test al, al
        jz .end
        stosb
        jmp put_str
.end:   ret

; Appends AX in hex at DI, without leading zeros.
put_hex:
        mov cx, 4
        xor dx, dx                      ; a digit written yet
.next:  rol ax, 4
        mov bl, al
        and bl, 0x0F
        or dl, bl
        jnz .put
        cmp cx, 1
        jne .skip
.put:   add bl, '0'
        cmp bl, '9'
        jbe .store
        add bl, 'A' - '9' - 1
.store: mov [di], bl
        inc di
.skip:  loop .next
        ret

; Appends AL (0-99) in decimal at DI.
put_dec:
        aam                             ; AH tens, AL units
        test ah, ah
        jz .units
        add ah, '0'
        mov [di], ah
        inc di
.units: add al, '0'
        mov [di], al
        inc di
        ret

pkt_int     db 0x60
irq_number  db 10
irq_vector  db 0x72
irq_mask    db 0x04

txt_loaded db "NE2PKT: already loaded", 13, 10, "$"
txt_usage  db "NE2PKT: usage: NE2000 <int 0x60-0x80> <irq 2,3,4,5,7,9,10,11,12,15> <port 0x200-0x3E0>", 13, 10, "$"
txt_ready      db "NE2PKT: INT ", 0
txt_ready_irq  db "h, IRQ ", 0
txt_ready_port db ", port ", 0
txt_nocard     db "NE2PKT: no NE2000 at port ", 0
txt_h_end      db "h", 13, 10, "$", 0
msg_buf        times 64 db 0
