; output: GAMERUN.COM
; A stand-in game for the run-program tests: prints "GAME RUNNING", the DOS
; version it reads (INT 21h AH=30h) and its command tail, then ends with the
; decimal number the tail starts with as its exit code. A tail of "WAIT"
; keeps it running until the machine stops; "SAVE" writes SAVE.DAT (512
; bytes, byte i = i * 7 + 3) in the current folder, as a game keeps its saves,
; and ends with 0, or 1 when DOS refused the file; "BREAK" asks the debugger
; to stop (guest tool command 5), then prints "WENT ON" and ends with 0;
; "TAIL" prints its command tail's length byte and bytes as "TAIL n [..]";
; "TTY" prints "TELETYPE" through the BIOS teletype (INT 10h AH=0Eh) alone.
; Both end with 0.
; Everything it prints also goes to the debug console at port 0xE9, as a
; game's debug build would log.
        bits 16
        cpu 386
        org 0x100

        mov dx, running
        call print_string
        mov ah, 0x30
        int 0x21
        push ax
        call print_number               ; major (AL)
        mov dl, '.'
        call print_char
        pop ax
        mov al, ah
        call print_number               ; minor
        mov dx, newline
        call print_string
        ; the tail, then the exit code
        mov si, 0x81
.blank: lodsb
        cmp al, ' '
        je .blank
        dec si
        cmp byte [si], 'W'
        je wait_forever
        cmp byte [si], 'S'
        je save_game
        cmp byte [si], 'B'
        je break_here
        cmp word [si], 'TA'
        je show_tail
        cmp byte [si], 'T'
        je teletype
        xor bx, bx
.digit: lodsb
        sub al, '0'
        jb .done
        cmp al, 9
        ja .done
        imul bx, bx, 10
        add bl, al
        adc bh, 0
        jmp .digit
.done:  mov al, bl
        mov ah, 0x4C
        int 0x21

save_game:
        mov di, save_data
        xor cx, cx
.fill:  mov al, cl
        mov ah, 7
        mul ah
        add al, 3
        stosb
        inc cx
        cmp cx, 512
        jb .fill
        mov ah, 0x3C                    ; create
        xor cx, cx
        mov dx, save_name
        int 0x21
        jc .failed
        mov bx, ax
        mov ah, 0x40                    ; write
        mov cx, 512
        mov dx, save_data
        int 0x21
        jc .failed
        cmp ax, 512
        jne .failed
        mov ah, 0x3E                    ; close
        int 0x21
        jc .failed
        mov ax, 0x4C00
        int 0x21
.failed:
        mov ax, 0x4C01
        int 0x21

; Asks the debugger for a stop (guest tool command 5), then says it went on.
break_here:
        mov dx, 0x520
        mov al, 5
        out dx, al
        mov dx, went_on
        call print_string
        mov ax, 0x4C00
        int 0x21

show_tail:
        mov dx, tail_text
        call print_string
        mov al, [0x80]
        call print_number
        mov dl, ' '
        call print_char
        mov dl, '['
        call print_char
        movzx cx, byte [0x80]
        mov si, 0x81
.byte:  jcxz .end
        mov dl, [si]
        push si
        push cx
        call print_char
        pop cx
        pop si
        inc si
        dec cx
        jmp .byte
.end:   mov dl, ']'
        call print_char
        mov dx, newline
        call print_string
        mov ax, 0x4C00
        int 0x21

teletype:
        mov si, teletype_text
.next:  lodsb
        test al, al
        jz .done
        mov ah, 0x0E
        xor bx, bx
        int 0x10
        jmp .next
.done:  mov ax, 0x4C00
        int 0x21

wait_forever:
        sti
        hlt
        jmp wait_forever

; AL in decimal.
print_number:
        xor ah, ah
        mov bl, 10
        div bl                          ; AL tens, AH ones
        push ax
        test al, al
        jz .ones
        mov dl, al
        add dl, '0'
        call print_char
.ones:  pop ax
        mov dl, ah
        add dl, '0'
        call print_char
        ret

; The "$"-ended text at DS:DX, one character at a time.
print_string:
        mov si, dx
.next:  lodsb
        cmp al, '$'
        je .end
        mov dl, al
        call print_char
        jmp .next
.end:   ret

; DL to DOS's console and to port 0xE9.
print_char:
        mov al, dl
        out 0xE9, al
        mov ah, 0x02
        int 0x21
        ret

running:        db "GAME RUNNING DOS $"
newline:        db 13, 10, "$"
went_on:        db "WENT ON", 13, 10, "$"
tail_text:      db "TAIL $"
teletype_text:  db "TELETYPE", 13, 10, 0
save_name:      db "SAVE.DAT", 0
save_data:                              ; 512 bytes past the end of the file
