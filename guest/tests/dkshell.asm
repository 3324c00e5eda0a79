; Stands in for MS-DOS's shell at its prompt: once INT 2Fh AX=4800h finds a
; command-line editor, it asks it for each line (INT 2Fh AX=4810h, DS:DX a
; buffer as for INT 21h AH=0Ah) and prints the line as "[text]". First it
; prints "EDITOR ssss" (the segment the editor gave in ES, hex); the line
; EXIT ends it with exit code 0. No editor: "NO EDITOR", exit code 1; an
; editor that fails a read: "READ FAILED", exit code 2.
; DKSHELL /A is a program that reads its lines as any program does, with
; INT 21h AH=0Ah into a buffer of 15 characters (an editor or DOS answers),
; and looks for no editor.
        bits 16
        cpu 386
        org 0x100

        cmp word [0x82], "/A"
        jne .shell
        mov byte [read_ah], 0x0A
        mov byte [size], 16
        jmp .line
.shell: mov ax, 0x4800
        int 0x2F
        test al, al
        jnz .found
        mov dx, text_none
        mov ah, 9
        int 0x21
        mov ax, 0x4C01
        int 0x21
.found: mov ax, es
        push cs
        pop es
        mov di, text_segment + 7
        mov cx, 4
.hex:   rol ax, 4
        push ax
        and al, 15
        add al, '0'
        cmp al, '9'
        jbe .digit
        add al, 'A' - '9' - 1
.digit: stosb
        pop ax
        loop .hex
        mov dx, text_segment
        mov ah, 9
        int 0x21
.line:  mov dx, text_prompt
        mov ah, 9
        int 0x21
        mov al, [size]
        mov [buffer], al
        mov dx, buffer
        cmp byte [read_ah], 0x0A
        jne .editor
        mov ah, 0x0A
        int 0x21
        jmp .got
.editor:
        mov ax, 0x4810
        int 0x2F
        test ax, ax
        jnz .failed
.got:
        mov dx, text_open
        mov cx, 3
        call write
        mov dx, buffer + 2
        mov cl, [buffer + 1]
        xor ch, ch
        call write
        mov dx, text_close
        mov cx, 3
        call write
        cmp byte [buffer + 1], 4
        jne .line
        mov eax, [buffer + 2]
        and eax, 0xDFDFDFDF             ; upper case
        cmp eax, "EXIT"
        jne .line
        mov ax, 0x4C00
        int 0x21
.failed:
        mov dx, text_failed
        mov ah, 9
        int 0x21
        mov ax, 0x4C02
        int 0x21

write:  mov bx, 1
        mov ah, 0x40
        int 0x21
        ret

text_none       db "NO EDITOR", 13, 10, "$"
text_failed     db "READ FAILED", 13, 10, "$"
text_segment    db "EDITOR 0000", 13, 10, "$"
text_prompt     db "> $"
text_open       db 13, 10, "["
text_close      db "]", 13, 10
read_ah         db 0                    ; 0Ah: INT 21h, else the editor
size            db 128
buffer          times 132 db 0
