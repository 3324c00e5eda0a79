; output: ZAZAVA.COM
; Runs a program under the host's debugger: tells the host where DOS keeps
; its lists, loads the program without starting it, reports its entry and
; stack, mirrors its console output to the host and reports its exit.
; Usage: ZAZAVA [/S] [/Q] PROGRAM [ARGS]; with a blank command tail the
; command comes from the host.
        bits 16
        cpu 386
        org 0x100

%define GUEST_PORT      0x520
%define GUEST_TEXT      0x521
%define STACK_TOP       stack_end

start:
        mov sp, STACK_TOP
        mov dx, GUEST_PORT
        in al, dx
        cmp al, 0x4B
        je .on
        mov dx, msg_off
        jmp fail_message
.on:
        ; DOS's list of lists, InDOS flag and version for the host
        mov ah, 0x52
        int 0x21
        mov [lol], bx
        mov [lol+2], es
        mov ah, 0x34
        int 0x21
        mov [indos], bx
        mov [indos+2], es
        mov ah, 0x30
        int 0x21
        mov si, ax
        mov ebx, [lol]
        mov ecx, [indos]
        mov al, 7
        mov dx, GUEST_PORT
        out dx, al
        push cs
        pop es

        ; keep only the image, buffers and stack
        mov bx, program_end + 15
        shr bx, 4
        mov ah, 0x4A
        int 0x21

        ; the command line: the tail, or the host's when the tail is blank
        mov si, 0x81
        call skip_blanks
        cmp byte [si], 0x0D
        jne .have_line
        mov al, 6
        mov dx, GUEST_PORT
        out dx, al
        inc dx
        mov di, line
        mov cx, 127
.read:  in al, dx
        test al, al
        jz .read_done
        stosb
        loop .read
.read_done:
        mov byte [di], 0x0D
        mov si, line
.have_line:
        ; options
.option:
        call skip_blanks
        cmp byte [si], '/'
        jne .name
        mov al, [si+1]
        and al, 0xDF
        cmp al, 'S'
        jne .not_s
        mov byte [stop_entry], 1
        jmp .next_option
.not_s: cmp al, 'Q'
        jne .name
        mov byte [quiet], 1
.next_option:
        add si, 2
        jmp .option
.name:
        cmp byte [si], 0x0D
        jne .copy_name
        mov dx, msg_usage
        jmp fail_message
.copy_name:
        mov di, program
        xor bx, bx                      ; dot seen after the last separator
.nc:    lodsb
        cmp al, ' '
        je .name_end
        cmp al, 9
        je .name_end
        cmp al, 0x0D
        je .name_end_cr
        cmp al, '.'
        jne .not_dot
        mov bl, 1
.not_dot:
        cmp al, '\'
        je .separator
        cmp al, ':'
        jne .store
.separator:
        xor bl, bl
.store: stosb
        cmp di, program + 120
        jb .nc
        jmp .name_end
.name_end_cr:
        dec si
.name_end:
        mov byte [di], 0
        mov [name_end], di
        ; the rest of the line is the program's command tail
        call skip_blanks
        mov di, tail + 1
        xor cx, cx
.tc:    lodsb
        cmp al, 0x0D
        je .tail_done
        cmp cx, 126
        jae .tail_done
        stosb
        inc cx
        jmp .tc
.tail_done:
        mov byte [di], 0x0D
        mov [tail], cl
        ; no extension: .COM, then .EXE
        test bl, bl
        jnz .named
        mov di, [name_end]
        mov dword [di], '.COM'
        mov byte [di+4], 0
        call file_exists
        jnc .named
        mov dword [di], '.EXE'
        call file_exists
        jnc .named
        mov byte [di], 0                ; neither: as typed
.named:
        ; the two FCBs from the tail
        mov si, tail + 1
        mov di, fcb1
        mov ax, 0x2901
        int 0x21
        mov di, fcb2
        mov ax, 0x2901
        int 0x21
        ; the canonical path (as typed when DOS can't make it)
        mov si, program
        mov di, full_path
        mov ah, 0x60
        int 0x21
        jnc .canonical
        mov si, program
        mov di, full_path
        mov cx, 64
        rep movsw
.canonical:
        call check_coff

        ; mirror the console to the host
        cmp byte [quiet], 0
        jne .load
        mov ax, 0x3529
        int 0x21
        mov [old_29], bx
        mov [old_29+2], es
        mov dx, int_29
        mov ax, 0x2529
        int 0x21
        mov byte [hooked], 1
.load:
        push cs
        pop es
        mov word [params], 0            ; our environment
        mov word [params+2], tail
        mov [params+4], cs
        mov word [params+6], fcb1
        mov [params+8], cs
        mov word [params+10], fcb2
        mov [params+12], cs
        mov dx, program
        mov bx, params
        mov ax, 0x4B01
        int 0x21
        jnc .loaded
        call unhook
        mov bx, 0xFFFF
        mov al, 3
        mov dx, GUEST_PORT
        out dx, al
        mov dx, msg_load
        jmp fail_message
.loaded:
        mov ah, 0x62                    ; the program's PSP is current now
        int 0x21
        mov [child_psp], bx
        mov es, bx
        mov word [es:0x0A], returned
        mov [es:0x0C], cs
        ; flags: 4 a 32-bit COFF program; with /S stop at its 32-bit entry
        ; (2) or at the first instruction (1)
        mov ah, [coff]
        cmp byte [stop_entry], 0
        je .report
        test ah, ah
        jz .first
        or ah, 2
        jmp .report
.first: or ah, 1
.report:
        mov ecx, [params+18]            ; CS:IP (IP the low word)
        mov edi, [params+14]            ; SS:SP
        mov si, full_path
        mov al, 1
        mov dx, GUEST_PORT
        out dx, al
        ; start it on its own stack
        mov [our_sp], sp
        cli
        mov ss, [params+16]
        mov sp, [params+14]
        sti
        mov ax, [cs:child_psp]
        mov ds, ax
        mov es, ax
        xor ax, ax
        jmp far [cs:params+18]

returned:
        cli
        mov ax, cs
        mov ss, ax
        mov sp, [cs:our_sp]
        sti
        mov ds, ax
        mov es, ax
        mov ah, 0x4D
        int 0x21
        mov [exit_word], ax
        call unhook
        mov bx, [exit_word]
        mov al, 3
        mov dx, GUEST_PORT
        out dx, al
        mov al, [exit_word]
        mov ah, 0x4C
        int 0x21

fail_message:
        push cs
        pop ds
        mov ah, 0x09
        int 0x21
        mov ax, 0x4CFF
        int 0x21

; Carry clear when the file named at program exists.
file_exists:
        push di
        mov dx, program
        mov ax, 0x4300
        int 0x21
        pop di
        ret

skip_blanks:
        cmp byte [si], ' '
        je .skip
        cmp byte [si], 9
        jne .done
.skip:  inc si
        jmp skip_blanks
.done:  ret

unhook:
        cmp byte [hooked], 0
        je .done
        push ds
        lds dx, [old_29]
        mov ax, 0x2529
        int 0x21
        pop ds
        mov byte [hooked], 0
.done:  ret

; An MZ program whose data after its image starts with 014Ch carries a
; 32-bit COFF image: coff = 4.
check_coff:
        mov dx, program
        mov ax, 0x3D00
        int 0x21
        jc .done
        mov bx, ax
        mov dx, header
        mov cx, 6
        mov ah, 0x3F
        int 0x21
        jc .close
        cmp ax, 6
        jne .close
        cmp word [header], 'MZ'
        jne .close
        movzx eax, word [header+4]      ; pages
        shl eax, 9
        movzx ecx, word [header+2]      ; bytes in the last page
        jcxz .at
        sub eax, 512
        add eax, ecx
.at:    mov dx, ax
        shr eax, 16
        mov cx, ax
        mov ax, 0x4200
        int 0x21
        jc .close
        mov dx, header
        mov cx, 2
        mov ah, 0x3F
        int 0x21
        jc .close
        cmp ax, 2
        jne .close
        cmp word [header], 0x014C
        jne .close
        mov byte [coff], 4
.close: mov ah, 0x3E
        int 0x21
.done:  ret

; INT 29h: each character also goes to the host.
int_29:
        push ds
        push si
        push cx
        push dx
        push ax
        push cs
        pop ds
        mov [char], al
        mov si, char
        mov cx, 1
        mov al, 4
        mov dx, GUEST_PORT
        out dx, al
        pop ax
        pop dx
        pop cx
        pop si
        pop ds
        jmp far [cs:old_29]

msg_off:        db "ZAZAVA: Korvane development tools are off", 13, 10, "$"
msg_usage:      db "Usage: ZAZAVA [/S] [/Q] PROGRAM [ARGS]", 13, 10, "$"
msg_load:       db "ZAZAVA: the program could not be loaded", 13, 10, "$"

stop_entry:     db 0
quiet:          db 0
hooked:         db 0
coff:           db 0
char:           db 0

        section .bss
lol:            resd 1
indos:          resd 1
old_29:         resd 1
child_psp:      resw 1
our_sp:         resw 1
exit_word:      resw 1
name_end:       resw 1
params:         resb 22
header:         resb 6
fcb1:           resb 37
fcb2:           resb 37
tail:           resb 130
line:           resb 130
program:        resb 130
full_path:      resb 130
                resb 512
stack_end:
program_end:
