; output: KRVIPX.COM
; A resident IPX driver for games over a packet driver (Ethernet II frames of
; type 8137h). Network number 0, node address = the card's address. The
; interface is INT 7Ah and the far entry that INT 2Fh AX=7A00h gives in
; ES:DI; the function number comes in BX. Sockets opened as short-lived are
; closed when their program ends (INT 21h AH=00h or 4Ch); INT 1Ch keeps the
; interval marker and the scheduled events.
; Exit codes: 0 resident, 1 no packet driver, 2 already installed, 3 the
; packet driver refused.
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

MAX_SOCKETS equ 16
MAX_PACKET  equ 1500
IPX_HEADER  equ 30
ETH_HEADER  equ 14

; Event control block.
ECB_LINK    equ 0
ECB_ESR     equ 4
ECB_INUSE   equ 8
ECB_CODE    equ 9
ECB_SOCKET  equ 10
ECB_WORK    equ 12                  ; delay of a scheduled event
ECB_IMMED   equ 28
ECB_FRAGS   equ 34
ECB_FRAG0   equ 36

; Socket records: number (network order), owner PSP (0 when long-lived).
S_NUMBER    equ 0
S_OWNER     equ 2
S_SIZE      equ 4

        jmp init

; ---- Resident data.
pkt_vector  dd 0
pkt_handle  dw 0
node        times 6 db 0
marker      dw 0
next_socket dw 0x4000
sockets     times MAX_SOCKETS*S_SIZE db 0
listen_head dd 0                    ; ECBs waiting for packets
event_head  dd 0                    ; scheduled ECBs
old_1c      dd 0
old_21      dd 0
old_2f      dd 0
rx_busy     db 0
tx_length   dw 0

; ---- Entry points.
int7a_entry:
        call dispatch
        iret

far_entry:
        pushf
        cli
        call dispatch
        popf
        retf

int2f_entry:
        cmp ax, 0x7A00
        jne .chain
        mov al, 0xFF
        push cs
        pop es
        mov di, far_entry
        iret
.chain: jmp far [cs:old_2f]

; INT 21h: a program ending closes its short-lived sockets first.
int21_entry:
        cmp ah, 0x00
        je .ends
        cmp ah, 0x4C
        jne .chain
.ends:  push ax
        push bx
        mov ah, 0x62
        pushf
        call far [cs:old_21]
        pushf
        cli
        call close_owned
        popf
        pop bx
        pop ax
.chain: jmp far [cs:old_21]

; INT 1Ch: the interval marker and the scheduled events.
int1c_entry:
        pushf
        cli
        inc word [cs:marker]
        call tick_events
        popf
        jmp far [cs:old_1c]

; dispatch: BX function (bit 15 ignored). Keeps every register that is not
; an answer; DS is the caller's.
dispatch:
        push bp
        push si
        push di
        push es
        push ds
        push bx
        push cx
        push dx
        cld
        and bx, 0x7FFF
        cmp bx, 0x1A
        je .size
        cmp bx, 0x10
        ja .bad
        add bx, bx
        jmp [cs:bx+table]
.size:  mov ax, MAX_PACKET
        mov cx, 5
        jmp done_cx
.bad:   mov al, 0xFF
        jmp done

table   dw f_open, f_close, f_target, f_send, f_listen, f_schedule, f_cancel
        dw f_schedule, f_marker, f_address, f_nothing, f_nothing, dispatch.bad
        dw dispatch.size, dispatch.bad, f_send_raw, f_spx

; Exits: done keeps CX and DX, done_cx answers in CX, done_dx in DX.
done:   pop dx
        pop cx
        jmp done_rest
done_cx:
        pop dx
        add sp, 2
        jmp done_rest
done_dx:
        add sp, 2
        pop cx
done_rest:
        pop bx
        pop ds
        pop es
        pop di
        pop si
        pop bp
        ret

f_nothing:
        jmp done

f_spx:
        mov al, 0
        jmp done

f_marker:
        mov ax, [cs:marker]
        jmp done

; ES:SI -> 10 bytes: network 0 and the node.
f_address:
        mov di, si
        xor ax, ax
        stosw
        stosw
        push cs
        pop ds
        mov si, node
        movsw
        movsw
        movsw
        jmp done

; ES:SI -> network, node, socket; ES:DI -> immediate address.
f_target:
        cmp dword [es:si], 0
        je .local
        mov al, 0xFA
        jmp done
.local: push es
        pop ds
        add si, 4
        movsw
        movsw
        movsw
        mov cx, 1
        xor al, al
        jmp done_cx

; AL 0 short-lived / FFh long-lived, DX socket (0: a dynamic one).
f_open:
        push bx
        mov bl, al
        push cs
        pop ds
        test dx, dx
        jnz .given
        mov cx, 0x4000                  ; at most one turn of the range
.pick:  mov dx, [next_socket]
        inc word [next_socket]
        cmp word [next_socket], 0x8000
        jb .range
        mov word [next_socket], 0x4000
.range: xchg dl, dh
        call find_socket
        jc .given
        loop .pick
        mov al, 0xFE
        pop bx
        jmp done
.given: call find_socket
        jc .new
        mov al, 0xFF                    ; already open
        pop bx
        jmp done
.new:   push dx
        xor dx, dx
        call find_socket                ; a free record holds number 0
        pop dx
        jnc .store
        mov al, 0xFE
        pop bx
        jmp done
.store: mov [sockets+di+S_NUMBER], dx
        xor ax, ax
        test bl, bl
        jnz .long
        call current_psp
.long:  mov [sockets+di+S_OWNER], ax
        xor al, al
        pop bx
        jmp done_dx

; DX socket.
f_close:
        push cs
        pop ds
        test dx, dx
        jz .out
        call find_socket
        jc .out
        call close_record
.out:   jmp done

; ES:SI -> ECB. Fills the header, then sends.
f_send:
        mov al, 1
        jmp send_common
f_send_raw:
        xor al, al
send_common:
        call send_ecb
        jmp done

; ES:SI -> ECB.
f_listen:
        mov dx, [es:si+ECB_SOCKET]
        push ds
        push cs
        pop ds
        call find_socket
        pop ds
        jnc .open
        mov byte [es:si+ECB_INUSE], 0
        mov byte [es:si+ECB_CODE], 0xFF
        mov al, 0xFF
        jmp done
.open:  mov byte [es:si+ECB_INUSE], 0xFE
        mov bx, listen_head
        call push_ecb
        xor al, al
        jmp done

; AX delay in ticks, ES:SI -> ECB.
f_schedule:
        mov [es:si+ECB_WORK], ax
        mov byte [es:si+ECB_INUSE], 0xFD
        mov bx, event_head
        call push_ecb
        xor al, al
        jmp done

; ES:SI -> ECB.
f_cancel:
        mov bx, listen_head
        call unlink_ecb
        jnc .gone
        mov bx, event_head
        call unlink_ecb
        jnc .gone
        mov al, 0xF9                    ; not waiting: can't be cancelled
        cmp byte [es:si+ECB_INUSE], 0
        jne .out
        mov al, 0xFF
.out:   jmp done
.gone:  mov al, 0xFC
        call complete
        xor al, al
        jmp done

; ---- Helpers (interrupts off).

; DX socket -> DI its record offset, carry when not found. DS = CS.
find_socket:
        xor di, di
.s:     cmp [cs:sockets+di+S_NUMBER], dx
        je .f
        add di, S_SIZE
        cmp di, MAX_SOCKETS*S_SIZE
        jb .s
        stc
        ret
.f:     clc
        ret

; AX the running program's PSP.
current_psp:
        push bx
        mov ah, 0x62
        pushf
        call far [cs:old_21]
        mov ax, bx
        pop bx
        ret

; DI record: the socket closes, its listening and scheduled ECBs end with
; completion code FCh.
close_record:
        push dx
        mov dx, [cs:sockets+di+S_NUMBER]
        mov word [cs:sockets+di+S_NUMBER], 0
        mov word [cs:sockets+di+S_OWNER], 0
        mov bx, listen_head
        call cancel_socket
        mov bx, event_head
        call cancel_socket
        pop dx
        ret

; BX list head, DX socket: every ECB of that socket leaves it cancelled.
cancel_socket:
.again: les si, [cs:bx]
.walk:  mov ax, es
        or ax, si
        jz .end
        cmp [es:si+ECB_SOCKET], dx
        je .hit
        les si, [es:si+ECB_LINK]
        jmp .walk
.hit:   push bx
        call unlink_ecb
        mov al, 0xFC
        call complete
        pop bx
        jmp .again
.end:   ret

; BX the PSP after INT 21h AH=62h: its sockets close.
close_owned:
        push ds
        push es
        push si
        push di
        push dx
        mov ax, bx
        xor di, di
.s:     cmp word [cs:sockets+di+S_NUMBER], 0
        je .n
        cmp [cs:sockets+di+S_OWNER], ax
        jne .n
        push ax
        push di
        call close_record
        pop di
        pop ax
.n:     add di, S_SIZE
        cmp di, MAX_SOCKETS*S_SIZE
        jb .s
        pop dx
        pop di
        pop si
        pop es
        pop ds
        ret

; ES:SI ECB pushed on the list whose head is at CS:BX.
push_ecb:
        mov ax, [cs:bx]
        mov [es:si+ECB_LINK], ax
        mov ax, [cs:bx+2]
        mov [es:si+ECB_LINK+2], ax
        mov [cs:bx], si
        mov [cs:bx+2], es
        ret

; ES:SI ECB taken off the list whose head is at CS:BX; carry when it was
; not on it. Keeps ES:SI.
unlink_ecb:
        push ds
        push di
        push cs
        pop ds
        mov di, bx                      ; DS:DI -> the link that may point at it
.walk:  mov ax, [di]
        or ax, [di+2]
        jz .miss
        cmp [di], si
        jne .next
        mov ax, es
        cmp [di+2], ax
        jne .next
        mov ax, [es:si+ECB_LINK]
        mov [di], ax
        mov ax, [es:si+ECB_LINK+2]
        mov [di+2], ax
        pop di
        pop ds
        clc
        ret
.next:  lds di, [di]
        jmp .walk
.miss:  pop di
        pop ds
        stc
        ret

; ES:SI ECB done with completion code AL: in-use cleared, the event
; service routine called with AL = FFh and ES:SI, interrupts off.
complete:
        mov [es:si+ECB_CODE], al
        mov byte [es:si+ECB_INUSE], 0
        cmp dword [es:si+ECB_ESR], 0
        je .out
        pusha
        push ds
        push es
        mov al, 0xFF
        call far [es:si+ECB_ESR]
        cli
        pop es
        pop ds
        popa
.out:   ret

; Counts down the scheduled events.
tick_events:
        push ax
        push bx
        push si
        push es
        mov bx, event_head
.again: les si, [cs:bx]
.walk:  mov ax, es
        or ax, si
        jz .end
        cmp word [es:si+ECB_WORK], 0
        je .due
        dec word [es:si+ECB_WORK]
        jnz .skip
.due:   push bx
        call unlink_ecb
        xor al, al
        call complete
        pop bx
        jmp .again                      ; the list may have changed
.skip:  les si, [es:si+ECB_LINK]
        jmp .walk
.end:   pop es
        pop si
        pop bx
        pop ax
        ret

; send_ecb: ES:SI ECB, AL 1 when the header is to be filled. Gathers the
; fragments into tx_frame after the Ethernet header, then sends the frame or
; delivers it here when it is addressed to the own node.
send_ecb:
        mov [cs:fill_header], al
        mov byte [es:si+ECB_INUSE], 0xFF
        push es
        push si
        mov cx, [es:si+ECB_FRAGS]
        lea bx, [si+ECB_FRAG0]
        mov di, tx_frame+ETH_HEADER
        xor dx, dx                      ; total
.frag:  jcxz .gathered
        mov ax, [es:bx+4]
        cmp ax, MAX_PACKET
        ja .badsize
        add dx, ax
        cmp dx, MAX_PACKET
        ja .badsize
        push cx
        push si
        push es
        mov cx, ax
        lds si, [es:bx]
        push cs
        pop es
        rep movsb
        pop es
        pop si
        pop cx
        add bx, 6
        dec cx
        jmp .frag
.gathered:
        cmp dx, IPX_HEADER
        jb .badsize
        push cs
        pop ds
        mov [tx_length], dx
        cmp byte [fill_header], 0
        je .headed
        mov word [tx_frame+ETH_HEADER+0], 0xFFFF
        xchg dl, dh
        mov [tx_frame+ETH_HEADER+2], dx
        mov byte [tx_frame+ETH_HEADER+4], 0
        xor ax, ax
        mov [tx_frame+ETH_HEADER+18], ax
        mov [tx_frame+ETH_HEADER+20], ax
        mov ax, [node]
        mov [tx_frame+ETH_HEADER+22], ax
        mov ax, [node+2]
        mov [tx_frame+ETH_HEADER+24], ax
        mov ax, [node+4]
        mov [tx_frame+ETH_HEADER+26], ax
        mov ax, [es:si+ECB_SOCKET]
        mov [tx_frame+ETH_HEADER+28], ax
        ; The caller's header shows what was sent, as IPX does.
        cmp word [es:si+ECB_FRAGS], 0
        je .headed
        cmp word [es:si+ECB_FRAG0+4], IPX_HEADER
        jb .headed
        push es
        push si
        les di, [es:si+ECB_FRAG0]
        mov si, tx_frame+ETH_HEADER
        mov cx, IPX_HEADER
        rep movsb
        pop si
        pop es
.headed:
        ; Ethernet header: immediate address, own node, type 8137h.
        mov ax, [es:si+ECB_IMMED]
        mov [tx_frame], ax
        mov bx, ax
        mov ax, [es:si+ECB_IMMED+2]
        mov [tx_frame+2], ax
        or bx, ax
        mov ax, [es:si+ECB_IMMED+4]
        mov [tx_frame+4], ax
        or bx, ax
        jz .nobody
        mov ax, [node]
        mov [tx_frame+6], ax
        mov ax, [node+2]
        mov [tx_frame+8], ax
        mov ax, [node+4]
        mov [tx_frame+10], ax
        mov word [tx_frame+12], 0x3781
        mov cx, [tx_length]
        add cx, ETH_HEADER
        mov ax, [tx_frame]
        cmp ax, [node]
        jne .wire
        mov ax, [tx_frame+2]
        cmp ax, [node+2]
        jne .wire
        mov ax, [tx_frame+4]
        cmp ax, [node+4]
        jne .wire
        mov si, tx_frame                ; to ourselves
        call receive_frame
        xor al, al
        jmp .end
.wire:  cmp cx, 60
        jae .long
        ; Short frames are padded with zeros to the Ethernet minimum.
        push es
        push cs
        pop es
        mov di, tx_frame
        add di, cx
        neg cx
        add cx, 60
        xor al, al
        rep stosb
        pop es
        mov cx, 60
.long:  mov si, tx_frame
        mov ah, 4
        pushf
        call far [pkt_vector]
        cli
        mov al, 0
        jnc .end
.nobody:
        mov al, 0xFF
        jmp .end
.badsize:
        mov al, 0xFD
.end:   pop si
        pop es
        call complete
        ret

fill_header db 0

; ---- Receive side.

; The packet driver's receiver: AX=0 asks for a buffer for CX bytes (ES:DI,
; 0:0 to drop), AX=1 hands it over filled (DS:SI, CX).
receiver:
        test ax, ax
        jnz .filled
        xor di, di
        mov es, di
        cmp byte [cs:rx_busy], 0
        jne .out
        cmp cx, ETH_HEADER+MAX_PACKET
        ja .out
        mov byte [cs:rx_busy], 1
        push cs
        pop es
        mov di, rx_frame
.out:   retf
.filled:
        pushf
        cli
        push ds
        push es
        pusha
        push cs
        pop ds
        mov si, rx_frame
        ; Frames we sent ourselves may come back on a shared segment.
        mov ax, [si+6]
        cmp ax, [node]
        jne .take
        mov ax, [si+8]
        cmp ax, [node+2]
        jne .take
        mov ax, [si+10]
        cmp ax, [node+4]
        je .done
.take:  call receive_frame
.done:  mov byte [cs:rx_busy], 0
        popa
        pop es
        pop ds
        popf
        retf

; DS:SI frame (Ethernet header first), CX its length: the first ECB
; listening on the destination socket gets it.
receive_frame:
        sub cx, ETH_HEADER
        jb .out
        mov ax, [si+ETH_HEADER+2]
        xchg al, ah
        cmp ax, IPX_HEADER
        jb .out
        cmp ax, cx
        ja .out
        mov [cs:rx_length], ax
        mov dx, [si+ETH_HEADER+16]
        mov di, si
        les si, [cs:listen_head]
.walk:  mov ax, es
        or ax, si
        jz .out
        cmp [es:si+ECB_SOCKET], dx
        je .found
        les si, [es:si+ECB_LINK]
        jmp .walk
.out:   ret
.found: mov bx, listen_head
        call unlink_ecb
        ; Immediate address: the frame's source.
        mov ax, [di+6]
        mov [es:si+ECB_IMMED], ax
        mov ax, [di+8]
        mov [es:si+ECB_IMMED+2], ax
        mov ax, [di+10]
        mov [es:si+ECB_IMMED+4], ax
        ; Scatter over the fragments.
        push si
        mov cx, [es:si+ECB_FRAGS]
        lea bx, [si+ECB_FRAG0]
        lea si, [di+ETH_HEADER]
        mov dx, [cs:rx_length]
.frag:  test dx, dx
        jz .all
        jcxz .short
        push cx
        push es
        push bx
        mov cx, [es:bx+4]
        cmp cx, dx
        jbe .part
        mov cx, dx
.part:  sub dx, cx
        les di, [es:bx]
        rep movsb
        pop bx
        pop es
        pop cx
        add bx, 6
        dec cx
        jmp .frag
.short: pop si
        mov al, 0xFD
        jmp complete
.all:   pop si
        xor al, al
        jmp complete

rx_length   dw 0

section .bss
tx_frame    resb ETH_HEADER+MAX_PACKET+64
rx_frame    resb ETH_HEADER+MAX_PACKET+64
resident_end:

section .text
; ---- Transient part.
init:
        cld
        mov ax, 0x7A00
        int 0x2F
        cmp al, 0xFF
        jne .absent
        mov dx, txt_installed
        mov al, 2
        jmp quit
.absent:
        ; The packet driver's interrupt: from the command tail, else searched.
        mov si, 0x81
        call skip_blanks
        cmp byte [si], 13
        je .search
        cmp word [si], '0x'
        je .prefix
        cmp word [si], '0X'
        jne .digits
.prefix:
        add si, 2
.digits:
        xor bx, bx
        xor cx, cx
.digit: mov al, [si]
        call hex_digit
        jc .parsed
        shl bx, 4
        or bl, al
        inc cx
        inc si
        cmp cx, 4
        jb .digit
.parsed:
        jcxz .none
        cmp cx, 3
        ja .none
        cmp bx, 0x60
        jb .none
        cmp bx, 0x80
        ja .none
        mov al, bl
        call is_driver
        jnc .found
        jmp .none
.search:
        mov al, 0x60
.try:   push ax
        call is_driver
        pop ax
        jnc .found
        inc al
        cmp al, 0x80
        jbe .try
.none:  mov dx, txt_nodriver
        mov al, 1
        jmp quit
.found: mov [pkt_int], al
        mov ah, 0x35
        int 0x21
        mov [pkt_vector], bx
        mov [pkt_vector+2], es
        push cs
        pop es
        ; access_type: class 1, any type, number 0, type 8137h.
        mov ax, 0x0201
        mov bx, 0xFFFF
        xor dl, dl
        mov si, ipx_type
        mov cx, 2
        mov di, receiver
        pushf
        call far [pkt_vector]
        jc .refused
        mov [pkt_handle], ax
        mov bx, ax
        mov ah, 6
        mov di, node
        mov cx, 6
        pushf
        call far [pkt_vector]
        jc .release
        cmp cx, 6
        je .ready
.release:
        mov ah, 3
        mov bx, [pkt_handle]
        pushf
        call far [pkt_vector]
.refused:
        mov dx, txt_refused
        mov al, 3
        jmp quit
.ready:
        ; "KRVIPX: node ..., INT ..h"
        mov di, txt_node_hex
        mov si, node
        mov cx, 6
.hex:   lodsb
        call put_hex_byte
        loop .hex
        mov al, [pkt_int]
        mov di, txt_int_hex
        call put_hex_byte
        mov dx, txt_node
        call print
        FREE_ENVIRONMENT
        HOOK_VECTOR 0x1C, old_1c, int1c_entry
        HOOK_VECTOR 0x21, old_21, int21_entry
        HOOK_VECTOR 0x2F, old_2f, int2f_entry
        mov ax, 0x257A
        mov dx, int7a_entry
        int 0x21
        mov dx, resident_end + 15
        shr dx, 4
        mov ax, 0x3100
        int 0x21

        PRINT_ROUTINES
        SKIP_BLANKS
        HEX_DIGIT

; AL interrupt -> carry unless its handler carries "PKT DRVR" at offset 3.
is_driver:
        push es
        push bx
        mov ah, 0x35
        int 0x21
        mov ax, es
        or ax, bx
        jz .no
        cmp dword [es:bx+3], 'PKT '
        jne .no
        cmp dword [es:bx+7], 'DRVR'
        jne .no
        pop bx
        pop es
        clc
        ret
.no:    pop bx
        pop es
        stc
        ret

        PUT_HEX_BYTE

pkt_int       db 0
ipx_type      db 0x81, 0x37
txt_installed db "KRVIPX: already installed", 13, 10, "$"
txt_nodriver  db "KRVIPX: no packet driver", 13, 10, "$"
txt_refused   db "KRVIPX: packet driver refused", 13, 10, "$"
txt_node      db "KRVIPX: node "
txt_node_hex  db "000000000000, INT "
txt_int_hex   db "00h", 13, 10, "$"
