; output: DEVSTATE.BIN
; A boot sector that leaves the board's devices in a known state for the
; device viewers to show: both 8259s at vector bases 30h and 48h with masks
; B8h and 3Dh, counter 0 in mode 2 with reload 04A9h, counter 2 in mode 3
; with the BCD reload 1000 and the speaker's gate and data on, DMA channel 2
; at page 12h address 3400h, A20 on through port 92h, the keyboard's
; typematic byte 2Bh, COM1 at 9600 baud 8E1, and an NE2000 at 300h started
; with one ARP broadcast handed to it. Every wait on a device is bounded, so
; a machine without one of them still gets through. It writes "READY" and a
; line feed to port 0xE9 and halts with interrupts off.
        bits 16
        cpu 386
        org 0x7C00

NE      equ 0x300
TX_PAGE equ 0x40
FRAME_LEN equ 60

%macro outp 2
        mov dx, %1
        mov al, %2
        out dx, al
%endmacro

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        cld

        ; The interrupt controllers: edge, cascade, 8086 mode.
        mov al, 0x11
        out 0x20, al
        out 0xA0, al
        mov al, 0x30
        out 0x21, al
        mov al, 0x48
        out 0xA1, al
        mov al, 0x04
        out 0x21, al
        mov al, 0x02
        out 0xA1, al
        mov al, 0x01
        out 0x21, al
        out 0xA1, al
        mov al, 0xB8
        out 0x21, al
        mov al, 0x3D
        out 0xA1, al

        ; Counter 0: mode 2, low then high byte, binary 04A9h (about 1 kHz).
        mov al, 0x34
        out 0x43, al
        mov al, 0xA9
        out 0x40, al
        mov al, 0x04
        out 0x40, al
        ; Counter 2: mode 3, BCD 1000 (about 1.19 kHz), speaker gate and data.
        mov al, 0xB7
        out 0x43, al
        mov al, 0x00
        out 0x42, al
        mov al, 0x10
        out 0x42, al
        in al, 0x61
        or al, 0x03
        out 0x61, al

        ; DMA channel 2: page 12h, address 3400h.
        out 0x0C, al                    ; the byte flip-flop back to low
        mov al, 0x00
        out 0x04, al
        mov al, 0x34
        out 0x04, al
        mov al, 0x12
        out 0x81, al

        ; A20 through the system control port.
        in al, 0x92
        or al, 0x02
        and al, 0xFE                    ; never the reset bit
        out 0x92, al

        ; Typematic: F3h then 2Bh (500 ms, 10.9 per second), each byte
        ; after the controller's input buffer empties and its ACK is taken.
        mov bl, 0xF3
        call kbd_send
        mov bl, 0x2B
        call kbd_send

        ; COM1: divisor 12 (9600 baud), 8 data bits, even parity, 1 stop bit.
        outp 0x3FB, 0x80
        outp 0x3F8, 0x0C
        outp 0x3F9, 0x00
        outp 0x3FB, 0x1B

        ; NE2000: reset, ring 46h-80h, station address, started.
        mov dx, NE + 0x1F
        in al, dx
        out dx, al
        mov dx, NE + 7
        mov cx, 0xFFFF
.rst:   in al, dx
        test al, 0x80
        loopz .rst
        outp NE + 0, 0x21               ; stopped, page 0, no remote DMA
        outp NE + 14, 0x49              ; word transfers
        outp NE + 10, 0
        outp NE + 11, 0
        outp NE + 12, 0x04              ; broadcasts accepted
        outp NE + 13, 0x00              ; normal transmit, no loopback
        outp NE + 1, 0x46
        outp NE + 2, 0x80
        outp NE + 3, 0x46
        outp NE + 7, 0xFF
        outp NE + 15, 0x00
        outp NE + 0, 0x61               ; page 1: station address, CURR
        mov si, frame + 6
        mov bx, NE + 1
        mov cx, 6
.par:   lodsb
        mov dx, bx
        out dx, al
        inc bx
        loop .par
        outp NE + 7, 0x47
        outp NE + 0, 0x22               ; page 0, started

        ; The frame into the transmit pages by remote DMA, then sent.
        outp NE + 10, FRAME_LEN
        outp NE + 11, 0
        outp NE + 8, 0
        outp NE + 9, TX_PAGE
        outp NE + 0, 0x12               ; remote write
        mov dx, NE + 0x10
        mov si, frame
        mov cx, FRAME_LEN / 2
        rep outsw
        outp NE + 4, TX_PAGE
        outp NE + 5, FRAME_LEN
        outp NE + 6, 0
        outp NE + 0, 0x26               ; transmit

        mov si, msg_ready
.say:   lodsb
        test al, al
        jz .halt
        out 0xE9, al
        jmp .say
.halt:  cli
        hlt
        jmp .halt

; Sends BL to the keyboard and takes its answer, each wait bounded.
kbd_send:
        mov cx, 0xFFFF
.empty: in al, 0x64
        test al, 0x02
        loopnz .empty
        mov al, bl
        out 0x60, al
        mov cx, 0xFFFF
.full:  in al, 0x64
        test al, 0x01
        loopz .full
        in al, 0x60
        ret

; An ARP request for 10.68.0.1 from 10.68.0.2, to everyone.
frame:
        db 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
        db 0x52, 0x54, 0x00, 0x12, 0x34, 0x56
        db 0x08, 0x06
        dw 0x0100, 0x0008               ; Ethernet, IPv4 (big-endian)
        db 6, 4
        dw 0x0100                       ; request
        db 0x52, 0x54, 0x00, 0x12, 0x34, 0x56
        db 10, 68, 0, 2
        db 0, 0, 0, 0, 0, 0
        db 10, 68, 0, 1
        times FRAME_LEN - ($ - frame) db 0

msg_ready: db "READY", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
