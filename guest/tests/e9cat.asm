; Copies text to the emulator's console port 0xE9, where a peer machine's
; output can be compared with ours: the command tail and a line feed when
; there is one, else standard input to its end. Carriage returns are left
; out (the consoles keep plain lines).
        bits 16
        cpu 386
        org 0x100

        mov cl, [0x80]
        xor ch, ch
        mov si, 0x81
.blank: jcxz .input
        cmp byte [si], ' '
        jne .tail
        inc si
        dec cx
        jmp .blank
.tail:  lodsb
        out 0xE9, al
        loop .tail
        mov al, 10
        out 0xE9, al
        jmp .done
.input: mov ah, 0x3F
        xor bx, bx
        mov cx, 512
        mov dx, buffer
        int 0x21
        jc .done
        mov cx, ax
        jcxz .done
        mov si, buffer
.put:   lodsb
        cmp al, 13
        je .next
        cmp al, 0x1A                    ; the end of a text file
        je .done
        out 0xE9, al
.next:  loop .put
        jmp .input
.done:  mov ax, 0x4C00
        int 0x21

buffer:
