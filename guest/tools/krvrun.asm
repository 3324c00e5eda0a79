; output: KRVRUN.COM
; Ends with the launch target the host put in the firmware configuration
; file "opt/korvane/target" (its first byte), so AUTOEXEC.BAT can branch on
; it; 0 when the interface or the file is not there.
        bits 16
        cpu 386
        org 0x100

        mov dx, 0x510
        xor ax, ax                      ; item 0: the signature
        out dx, ax
        inc dx
        mov si, signature
        mov cx, 4
.sig:   in al, dx
        cmp al, [si]
        jne done
        inc si
        loop .sig
        dec dx
        mov ax, 0x19                    ; the file directory
        out dx, ax
        inc dx
        in al, dx                       ; big-endian count: the low 16 bits
        in al, dx
        in al, dx
        mov ch, al
        in al, dx
        mov cl, al
        jcxz done
.entry: push cx
        mov cx, 4                       ; size, not used
.size:  in al, dx
        loop .size
        in al, dx                       ; big-endian item number
        mov bh, al
        in al, dx
        mov bl, al
        in al, dx                       ; reserved
        in al, dx
        mov si, file_name
        mov cx, 56
        xor ah, ah                      ; names differ
.name:  in al, dx
        cmp al, [si]
        je .same
        mov ah, 1
.same:  inc si
        loop .name
        pop cx
        test ah, ah
        jz found
        loop .entry
done:   mov ax, 0x4C00
        int 0x21
found:  dec dx
        mov ax, bx
        out dx, ax
        inc dx
        in al, dx
        mov ah, 0x4C
        int 0x21

signature:      db "QEMU"
file_name:      db "opt/korvane/target"
                times 56-($-file_name) db 0
