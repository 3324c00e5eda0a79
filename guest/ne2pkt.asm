; output: NE2PKT.COM
; A small resident packet driver for the NE2000 at 0300h, IRQ 10, on
; INT 60h: driver_info, access_type, release_type, send_pkt, get_address,
; reset_interface and terminate (refused), the calling conventions of the
; packet driver interface (errors: carry set, code in DH). Received frames
; are matched against the handles' types and handed to their receivers
; (AX=0 asks for a buffer, AX=1 says it is filled). It keeps interrupts off
; while it works, so the receive interrupt never meets a transfer half done.
; Prints "NE2PKT: INT 60h" and stays resident; "NE2PKT: already loaded"
; (exit 1) when INT 60h already carries a driver.
        bits 16
        cpu 386
        org 0x100

NE      equ 0x300
R_CR      equ NE+0
R_PSTART  equ NE+1
R_PSTOP   equ NE+2
R_BNRY    equ NE+3
R_TPSR    equ NE+4
R_TBCR0   equ NE+5
R_TBCR1   equ NE+6
R_ISR     equ NE+7
R_RSAR0   equ NE+8
R_RSAR1   equ NE+9
R_RBCR0   equ NE+10
R_RBCR1   equ NE+11
R_RCR     equ NE+12
R_TCR     equ NE+13
R_DCR     equ NE+14
R_IMR     equ NE+15
R_DATA    equ NE+0x10
R_RESET   equ NE+0x1F
R_CURR    equ NE+7                    ; page 1
RING_START equ 0x46
RING_STOP  equ 0x80
TX_PAGE    equ 0x40
PKT_INT    equ 0x60
MAX_HANDLES equ 4
MAX_TYPE    equ 8
MAX_FRAME   equ 1514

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

%macro outp 2
        mov dx, %1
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
        mov dx, R_RBCR0
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        outp R_CR, 0x12
        shr cx, 1
        mov dx, R_DATA
        rep outsw
        call wait_rdc
        outp R_TPSR, TX_PAGE
        mov dx, R_TBCR0
        mov al, bl
        out dx, al
        inc dx
        mov al, bh
        out dx, al
        outp R_CR, 0x26
        mov dx, R_ISR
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
        mov dx, R_ISR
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
        mov dx, R_CURR
        in al, dx
        mov ah, al
        outp R_CR, 0x22
        cmp ah, [next_page]
        je .idle
        call take_frame
        jmp .more
.idle:  mov al, 0x20
        out 0xA0, al
        out 0x20, al
        pop es
        pop ds
        popad
        iret

; Reads the frame at next_page into frame_buf, offers it, and moves BNRY.
take_frame:
        outp R_RSAR0, 0
        mov dx, R_RSAR1
        mov al, [next_page]
        out dx, al
        outp R_RBCR0, 4
        outp R_RBCR1, 0
        outp R_CR, 0x0A
        mov dx, R_DATA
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
        mov dx, R_RSAR1
        mov al, [next_page]
        out dx, al
        mov dx, R_RBCR0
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
        mov dx, R_DATA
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
        mov dx, R_CURR
        in al, dx
        mov [next_page], al
        outp R_CR, 0x22
        mov al, [next_page]
.bnry:  dec al
        cmp al, RING_START
        jae .set
        mov al, RING_STOP-1
.set:   mov dx, R_BNRY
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
        mov ax, 0x3500 + PKT_INT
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
        mov dx, R_RESET
        in al, dx
        out dx, al
        mov dx, R_ISR
        mov cx, 0xFFFF
.rst:   in al, dx
        test al, 0x80
        jnz .reset_done
        loop .rst
.reset_done:
        outp R_CR, 0x21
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
        mov dx, R_DATA
        mov di, mac
        mov cx, 6
.prom:  in ax, dx
        stosb
        loop .prom
        call wait_rdc
        outp R_CR, 0x61
        mov si, mac
        mov dx, NE+1
        mov cx, 6
.par:   lodsb
        out dx, al
        inc dx
        loop .par
        outp R_CURR, RING_START+1
        outp R_CR, 0x22
        outp R_TCR, 0x00

        mov ax, 0x3572                  ; IRQ 10 is INT 72h
        int 0x21
        mov [old_irq], bx
        mov [old_irq+2], es
        mov ax, 0x2572
        mov dx, irq_handler
        int 0x21
        mov ax, 0x2500 + PKT_INT
        mov dx, pkt_entry
        int 0x21
        outp R_IMR, 0x01                ; received frames
        in al, 0xA1
        and al, 0xFB
        out 0xA1, al
        in al, 0x21
        and al, 0xFB
        out 0x21, al

        mov dx, txt_ready
        mov ah, 9
        int 0x21
        mov es, [0x2C]
        mov ah, 0x49
        int 0x21
        mov dx, (resident_end - $$ + 0x100 + 15) / 16
        mov ax, 0x3100
        int 0x21

txt_loaded db "NE2PKT: already loaded", 13, 10, "$"
txt_ready  db "NE2PKT: INT 60h", 13, 10, "$"
