; output: BOOTTEST.BIN
; A boot sector for end-to-end tests. It prints a marker line through the
; video BIOS and the port 0xE9 console, reports the memory sizes the BIOS
; gives (INT 12h, INT 15h 88h, E801h and the E820h entry count), leaves a
; signature in memory and known values in registers, then echoes typed keys.
        bits 16
        org 0x7C00

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld

        ; Signature for memory reads: "KRVTEST!" at 0000:0600.
        mov di, 0x0600
        mov si, signature
        mov cx, 8
        rep movsb

        mov si, msg_marker
        call print

        ; Conventional memory in KB.
        mov si, msg_base
        call print
        int 0x12
        call print_hex16
        ; Extended memory in KB (INT 15h AH=88h).
        mov si, msg_ext
        call print
        mov ah, 0x88
        int 0x15
        jnc .ext_ok
        xor ax, ax
.ext_ok:
        call print_hex16
        ; E801h: AX = KB between 1 and 16 MB, BX = 64 KB blocks above 16 MB.
        mov si, msg_e801
        call print
        mov ax, 0xE801
        xor bx, bx
        xor cx, cx
        xor dx, dx
        int 0x15
        jnc .e801_ok
        xor ax, ax
        xor bx, bx
.e801_ok:
        test ax, ax
        jnz .e801_have
        mov ax, cx
        mov bx, dx
.e801_have:
        call print_hex16
        mov al, '/'
        call putc
        mov ax, bx
        call print_hex16
        ; Number of E820h entries.
        mov si, msg_e820
        call print
        xor bp, bp
        xor ebx, ebx
.e820_next:
        mov eax, 0xE820
        mov edx, 0x534D4150
        mov ecx, 20
        mov di, 0x0700
        int 0x15
        jc .e820_done
        cmp eax, 0x534D4150
        jne .e820_done
        inc bp
        test ebx, ebx
        jz .e820_done
        cmp bp, 32
        jb .e820_next
.e820_done:
        mov ax, bp
        call print_hex16
        mov si, msg_crlf
        call print

        ; Known register values for the register-reading tools.
        mov eax, 0x1234ABCD
        mov ebx, 0xCAFEF00D
        mov si, msg_ready
        call print

.key_loop:
        xor ah, ah
        int 0x16
        cmp al, 13
        jne .echo
        mov si, msg_crlf
        call print
        jmp .key_loop
.echo:
        call putc
        jmp .key_loop

; Prints the zero-terminated string at DS:SI.
print:
        push ax
.next:
        lodsb
        test al, al
        jz .done
        call putc
        jmp .next
.done:
        pop ax
        ret

; Prints AL through INT 10h teletype and to the 0xE9 console.
putc:
        push ax
        push bx
        out 0xE9, al
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        pop bx
        pop ax
        ret

; Prints AX as four hex digits.
print_hex16:
        push ax
        push cx
        push dx
        mov dx, ax
        mov cx, 4
.digit:
        rol dx, 4
        mov al, dl
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .emit
        add al, 7
.emit:
        call putc
        loop .digit
        pop dx
        pop cx
        pop ax
        ret

signature:  db "KRVTEST!"
msg_marker: db "KORVANE BOOT TEST", 13, 10, 0
msg_base:   db "MEM ", 0
msg_ext:    db " EXT ", 0
msg_e801:   db " E801 ", 0
msg_e820:   db " E820 ", 0
msg_ready:  db "READY> ", 0
msg_crlf:   db 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
