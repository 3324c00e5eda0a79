; output: NETPROBE.COM
; Drives an NE2000 at 0300h, IRQ 10, the way a packet driver does: reset,
; station address from the PROM, receive ring 46h-80h, then three exchanges
; with the built-in gateway (a DHCP DISCOVER, an ARP request for 10.68.0.1,
; a ping), frames moved with REP OUTSW / REP INSW. Prints the MAC, each
; received ring header "NET RX ss nn llll" and what the answer says, counts
; the interrupts, prints the readable registers ("NET REG", CR, page 0's
; 01h-09h and 0Ch-0Fh, CURR) and ends with "NET OK" (exit 0) or "NET FAIL n".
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

%macro outp 2
        mov dx, %1
        mov al, %2
        out dx, al
%endmacro

start:
        mov ax, 0x2572              ; IRQ 10 is INT 72h behind the second controller
        mov dx, irq_handler
        int 0x21
        in al, 0xA1
        and al, 0xFB
        out 0xA1, al
        in al, 0x21
        and al, 0xFB
        out 0x21, al

        mov dx, R_RESET
        in al, dx
        out dx, al
        mov dx, R_ISR
.rst:   in al, dx
        test al, 0x80
        jz .rst
        outp R_CR, 0x21
        outp R_DCR, 0x49              ; word transfers, normal operation
        outp R_RBCR0, 0
        outp R_RBCR1, 0
        outp R_RCR, 0x04              ; own address and broadcasts
        outp R_TCR, 0x02              ; loopback while setting up
        outp R_PSTART, RING_START
        outp R_PSTOP, RING_STOP
        outp R_BNRY, RING_START
        outp R_ISR, 0xFF
        outp R_IMR, 0x01              ; interrupt on a received packet

        ; The PROM holds each address byte in the low half of a word.
        outp R_RSAR0, 0
        outp R_RSAR1, 0
        outp R_RBCR0, 12
        outp R_RBCR1, 0
        outp R_CR, 0x0A
        mov dx, R_DATA
        mov di, mac
        mov cx, 6
.prom:  in ax, dx
        stosb
        loop .prom
        call wait_rdc

        outp R_CR, 0x61               ; page 1: station address and current page
        mov si, mac
        mov dx, NE+1
        mov cx, 6
.par:   lodsb
        out dx, al
        inc dx
        loop .par
        outp R_CURR, RING_START+1
        outp R_CR, 0x22               ; page 0, started
        outp R_TCR, 0x00
        sti

        mov si, txt_mac
        call print_str
        mov si, mac
        mov cx, 6
        call print_bytes
        mov al, 10
        call print_char

        ; ---- DHCP DISCOVER: 342 bytes to the broadcast address.
        call clear_tx
        mov di, txbuf
        call eth_broadcast
        mov word [txbuf+12], 0x0008
        mov dword [txbuf+14], 0x48010045   ; 45 00, total 0148h
        mov word [txbuf+22], 0x1140        ; TTL 64, UDP
        mov dword [txbuf+30], 0xFFFFFFFF
        mov dword [txbuf+34], 0x43004400   ; ports 68 -> 67
        mov word [txbuf+38], 0x3401        ; length 0134h
        mov dword [txbuf+42], 0x00060101   ; request, Ethernet, 6, 0 hops
        mov dword [txbuf+46], 0x4E52564B   ; transaction id
        mov si, mac
        mov di, txbuf+42+28
        mov cx, 6
        rep movsb
        mov dword [txbuf+42+236], 0x63538263
        mov dword [txbuf+42+240], 0xFF010135  ; DISCOVER, end
        mov cx, 342
        call send_frame
        call receive_frame
        mov si, txt_dhcp
        call print_str
        mov al, [rxbuf+284]
        call print_byte
        mov al, ' '
        call print_char
        mov eax, [rxbuf+58]
        call swap32
        call print_hex32
        mov al, 10
        call print_char
        movzx eax, byte [rxbuf+284]
        mov edx, 2                          ; OFFER
        call check32
        mov eax, [rxbuf+58]
        call swap32
        mov edx, 0x0A440064
        call check32

        ; ---- ARP request for 10.68.0.1.
        call clear_tx
        mov di, txbuf
        call eth_broadcast
        mov word [txbuf+12], 0x0608
        mov dword [txbuf+14], 0x00080100
        mov dword [txbuf+18], 0x01000406
        mov si, mac
        mov di, txbuf+22
        mov cx, 6
        rep movsb
        mov dword [txbuf+28], 0x6400440A
        mov dword [txbuf+38], 0x0100440A
        mov cx, 60
        call send_frame
        call receive_frame
        mov si, txt_arp
        call print_str
        mov ax, [rxbuf+20]
        xchg al, ah
        movzx eax, ax
        call print_hex32
        mov al, ' '
        call print_char
        mov si, rxbuf+22
        mov cx, 6
        call print_bytes
        mov al, 10
        call print_char
        movzx eax, byte [rxbuf+21]
        mov edx, 2                          ; reply
        call check32
        mov eax, [rxbuf+28]
        call swap32
        mov edx, 0x0A440001
        call check32

        ; ---- Echo request to the gateway, 32 bytes of data.
        call clear_tx
        mov si, rxbuf+22                    ; the gateway's address from its ARP reply
        mov di, txbuf
        mov cx, 6
        rep movsb
        mov si, mac
        mov cx, 6
        rep movsb
        mov word [txbuf+12], 0x0008
        mov dword [txbuf+14], 0x3C000045
        mov word [txbuf+22], 0x0140        ; TTL 64, ICMP
        mov dword [txbuf+26], 0x6400440A
        mov dword [txbuf+30], 0x0100440A
        mov dword [txbuf+34], 0x00000008   ; echo request, checksum 0 for now
        mov dword [txbuf+38], 0x01003412   ; id 1234h, sequence 1
        mov di, txbuf+42
        mov al, 'A'
        mov cx, 32
.fill:  stosb
        inc al
        loop .fill
        ; Ones' complement sum of little-endian words, stored little-endian:
        ; the same bytes as the big-endian sum.
        mov si, txbuf+34
        mov cx, 20
        xor bx, bx
        clc
.sum:   lodsw
        adc bx, ax
        loop .sum
        adc bx, 0
        not bx
        mov [txbuf+36], bx
        mov cx, 74
        call send_frame
        call receive_frame
        mov si, txt_icmp
        call print_str
        mov al, [rxbuf+34]
        call print_byte
        mov al, ' '
        call print_char
        mov ax, [rxbuf+40]
        xchg al, ah
        movzx eax, ax
        call print_hex32
        mov al, 10
        call print_char
        movzx eax, byte [rxbuf+34]
        xor edx, edx                        ; echo reply
        call check32

        mov si, txt_irq
        call print_str
        mov ax, [irq_count]
        call print_dec
        mov al, 10
        call print_char
        movzx eax, word [irq_count]
        mov edx, 3
        call check32

        ; The readable page 0 registers after the exchange, then CURR.
        mov si, txt_reg
        call print_str
        mov dx, R_CR
        in al, dx
        call print_byte
        mov bx, reg_list
.reg:   mov al, ' '
        call print_char
        mov dl, [bx]
        mov dh, NE >> 8
        in al, dx
        call print_byte
        inc bx
        cmp bx, reg_list_end
        jb .reg
        mov al, ' '
        call print_char
        outp R_CR, 0x62
        mov dx, R_CURR
        in al, dx
        call print_byte
        outp R_CR, 0x22
        mov al, 10
        call print_char
        mov si, txt_name
        call report

; ---------------------------------------------------------------------------

irq_handler:
        push ax
        inc word [cs:irq_count]
        mov al, 0x20
        out 0xA0, al
        out 0x20, al
        pop ax
        iret

; wait_rdc: waits for the remote DMA to complete and acknowledges it.
wait_rdc:
        mov dx, R_ISR
.w:     in al, dx
        test al, 0x40
        jz .w
        mov al, 0x40
        out dx, al
        ret

; send_frame: txbuf, CX bytes: copied to page 40h with REP OUTSW, then sent.
send_frame:
        push cx
        outp R_RSAR0, 0
        outp R_RSAR1, 0x40
        pop cx
        push cx
        inc cx
        and cx, 0xFFFE
        mov dx, R_RBCR0
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        outp R_CR, 0x12
        pop cx
        push cx
        inc cx
        shr cx, 1
        mov si, txbuf
        mov dx, R_DATA
        rep outsw
        call wait_rdc
        outp R_TPSR, 0x40
        pop cx
        mov dx, R_TBCR0
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        outp R_CR, 0x26
        mov dx, R_ISR
.tx:    in al, dx
        test al, 0x02
        jz .tx
        mov al, 0x02
        out dx, al
        ret

; receive_frame: waits up to about 5 s for a packet, prints its ring header
; and reads it into rxbuf with REP INSW; fails the run on a timeout.
receive_frame:
        xor ax, ax
        mov es, ax
        mov ebx, [es:0x46C]
        push ds
        pop es
        mov dx, R_ISR
.wait:  in al, dx
        test al, 0x01
        jnz .got
        push es
        xor ax, ax
        mov es, ax
        mov eax, [es:0x46C]
        pop es
        sub eax, ebx
        cmp eax, 91
        jb .wait
        mov si, txt_timeout
        call print_str
        mov si, txt_name
        mov word [first_fail], 0xFFFF
        call report
.got:   mov al, 0x01
        out dx, al
        ; The four-byte header at the next packet's page.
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
        mov si, txt_rx
        call print_str
        mov al, [rx_status]
        call print_byte
        mov al, ' '
        call print_char
        mov al, [rx_status+1]
        call print_byte
        mov al, ' '
        call print_char
        movzx eax, word [rx_length]
        call print_hex32
        mov al, 10
        call print_char
        ; The frame without its CRC, following the ring past its end.
        mov cx, [rx_length]
        sub cx, 4
        cmp cx, 1518
        jbe .size
        mov cx, 1518
.size:  inc cx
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
        mov di, rxbuf
        mov dx, R_DATA
        rep insw
        call wait_rdc
        mov al, [rx_status+1]
        mov [next_page], al
        dec al
        cmp al, RING_START
        jae .bnry
        mov al, RING_STOP-1
.bnry:  mov dx, R_BNRY
        out dx, al
        ret

clear_tx:
        mov di, txbuf
        mov cx, 1518
        xor al, al
        rep stosb
        ret

; eth_broadcast: DI -> frame; destination all ones, source our address.
eth_broadcast:
        mov al, 0xFF
        mov cx, 6
        rep stosb
        mov si, mac
        mov cx, 6
        rep movsb
        ret

; swap32: EAX from network to host order.
swap32:
        xchg al, ah
        rol eax, 16
        xchg al, ah
        ret

%include "hexout.inc"
%include "testlib.inc"

txt_name    db "NET", 0
txt_reg     db "NET REG ", 0
reg_list    db 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x0E, 0x0F
reg_list_end:
txt_mac     db "NET MAC ", 0
txt_rx      db "NET RX ", 0
txt_dhcp    db "NET DHCP ", 0
txt_arp     db "NET ARP ", 0
txt_icmp    db "NET ICMP ", 0
txt_irq     db "NET IRQ ", 0
txt_timeout db "NET TIMEOUT", 10, 0
next_page   db RING_START+1
irq_count   dw 0
rx_status   dw 0
rx_length   dw 0
mac         times 6 db 0
txbuf       times 1520 db 0
rxbuf       times 1536 db 0
