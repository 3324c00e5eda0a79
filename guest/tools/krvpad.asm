; output: KRVPAD.COM
; Stays resident up to segment 0800h when loaded below it, so that the next
; program loads at 0800h or higher (some games fail when loaded too low).
        bits 16
        cpu 386
        org 0x100

        mov ax, cs
        cmp ax, 0x07F0
        jae .leave
        mov dx, 0x0800
        sub dx, ax                      ; paragraphs up to 0800h
        mov ax, 0x3100
        int 0x21
.leave: mov ax, 0x4C00
        int 0x21
