; output: POWEROFF.COM
; Switches the machine off through the BIOS's APM interface.
        bits 16
        cpu 386
        org 0x100

        mov ax, 0x5300                  ; installation check
        xor bx, bx
        int 0x15
        jc fail
        mov ax, 0x5301                  ; connect the real-mode interface
        xor bx, bx
        int 0x15
        mov ax, 0x530E                  ; driver version 1.2, else 1.1
        xor bx, bx
        mov cx, 0x0102
        int 0x15
        jnc .off
        mov ax, 0x530E
        xor bx, bx
        mov cx, 0x0101
        int 0x15
.off:   mov ax, 0x5307                  ; all devices off
        mov bx, 0x0001
        mov cx, 0x0003
        int 0x15
fail:   mov ah, 0x09
        mov dx, message
        int 0x21
        mov ax, 0x4C01
        int 0x21

message: db "This PC has no APM power off", 13, 10, "$"
