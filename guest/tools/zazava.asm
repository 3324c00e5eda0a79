; output: ZAZAVA.COM
; Runs a program under the host's debugger: tells the host where DOS keeps
; its lists, loads the program without starting it, reports its entry and
; stack, mirrors its console output to the host and reports its exit.
; Usage: ZAZAVA [/S] [/Q] PROGRAM [ARGS]; with a blank command tail the
; command comes from the host. The program is found as the shell finds it;
; the shell's own commands and batch files run through the shell.
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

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
        mov [name_start], si
        mov di, program
        xor bx, bx                      ; BL: a dot after the last separator,
                                        ; BH: a drive or folder in the name
.nc:    lodsb
        cmp al, ' '
        je .name_back
        cmp al, 9
        je .name_back
        cmp al, 0x0D
        je .name_back
        cmp al, '/'
        je .name_back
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
        mov bh, 1
.store: stosb
        cmp di, program + 120
        jb .nc
        jmp .name_end
.name_back:
        dec si
.name_end:
        mov byte [di], 0
        mov [name_end], di
        mov [flags_bx], bx
        ; the rest of the line, from the separator on, is the program's
        ; command tail, as the shell passes it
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
        ; a shell command runs through the shell
        test bx, bx
        jnz .resolve
        call is_builtin
        jnc .through_shell
.resolve:
        call resolve
        jc .named                       ; not found: the load says why
        cmp byte [is_batch], 0
        je .named
.through_shell:
        call shell_line
        jc .named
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
        mov ax, 0x3510
        int 0x21
        mov [old_10], bx
        mov [old_10+2], es
        mov dx, int_10
        mov ax, 0x2510
        int 0x21
        push cs
        pop es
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
        push ax
        call unhook
        pop bx                          ; DOS's error code
        mov si, full_path
        mov al, 8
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
        ; a batch file's exit code is its ERRORLEVEL at its end: the exit
        ; code of the last program it ran, noted by the INT 21h hook
        cmp byte [is_batch], 0
        je .no_batch_hook
        push ax
        push es
        mov ax, 0x3521
        int 0x21
        mov [old_21], bx
        mov [old_21+2], es
        mov dx, int_21
        mov ax, 0x2521
        int 0x21
        mov byte [hooked_21], 1
        pop es
        pop ax
.no_batch_hook:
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
        cmp byte [batch_seen], 0
        je .shell_code
        mov al, [batch_code]
        mov [exit_word], al
.shell_code:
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

        SKIP_BLANKS

unhook:
        cmp byte [hooked_21], 0
        je .console
        push ds
        lds dx, [cs:old_21]
        mov ax, 0x2521
        int 0x21
        pop ds
        mov byte [hooked_21], 0
.console:
        cmp byte [hooked], 0
        je .done
        push ds
        lds dx, [cs:old_29]
        mov ax, 0x2529
        int 0x21
        lds dx, [cs:old_10]
        mov ax, 0x2510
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

; INT 29h: each character also goes to the host. DOS's own INT 29h
; writes through the BIOS teletype, which must not send it a second time.
; While a batch file runs through the shell: a program that ends (other
; than the shell itself) leaves its exit code here, as the shell's
; ERRORLEVEL takes it.
int_21:
        cmp ah, 0x4C
        je .exit
        cmp ah, 0x31
        je .exit
.chain: jmp far [cs:old_21]
.exit:  push ax
        push bx
        mov ah, 0x51
        pushf
        call far [cs:old_21]
        cmp bx, [cs:child_psp]
        pop bx
        pop ax
        je .chain
        mov [cs:batch_code], al
        mov byte [cs:batch_seen], 1
        jmp .chain

int_29:
        call send_char
        mov byte [cs:in_29], 1
        pushf
        call far [cs:old_29]
        mov byte [cs:in_29], 0
        iret

; INT 10h teletype (AH 0Eh): text a program writes through the BIOS reaches
; the host as DOS's console output does.
int_10:
        cmp ah, 0x0E
        jne .chain
        cmp byte [cs:in_29], 0
        jne .chain
        call send_char
.chain: jmp far [cs:old_10]

; AL to the host's program console.
send_char:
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
        ret

; Carry clear when the name at program is one of the shell's own commands.
is_builtin:
        mov di, builtins
.entry: cmp byte [di], 0
        je .no
        mov si, program
.cmp:   mov al, [si]
        cmp al, 'a'
        jb .upper
        cmp al, 'z'
        ja .upper
        sub al, 0x20
.upper: cmp al, [di]
        jne .skip
        test al, al
        jz .yes
        inc si
        inc di
        jmp .cmp
.skip:  cmp byte [di], 0
        je .next
        inc di
        jmp .skip
.next:  inc di
        jmp .entry
.no:    stc
        ret
.yes:   clc
        ret

; Finds the program as the shell does: the name as given when it carries an
; extension, else with .COM, .EXE and .BAT; in the current folder, then in
; each folder of PATH unless the name gives a drive or folder. Carry clear
; with the found name in program (is_batch set for a batch file); carry set
; leaves program as typed.
resolve:
        mov byte [folder], 0
        call try_folder
        jnc .found
        cmp byte [flags_bx+1], 0
        jne .missing
        mov si, path_name
        call find_env
        jc .missing
.folder:
        mov di, folder
        mov cx, 100
.fc:    mov al, [es:si]
        test al, al
        jz .fend
        inc si
        cmp al, ';'
        je .fend
        mov [di], al                    ; ES is the environment here
        inc di
        loop .fc
.fend:  mov byte [di], 0
        push si
        push es
        push cs
        pop es
        cmp byte [folder], 0
        stc
        je .empty
        call try_folder
.empty: pop es
        pop si
        jnc .found
        cmp byte [es:si], 0
        je .missing
        cmp byte [es:si-1], ';'
        je .folder
.missing:
        push cs
        pop es
        stc
        ret
.found: push cs
        pop es
        mov si, candidate
        mov di, program
        mov cx, 64
        rep movsw
        clc
        ret

; Carry clear when folder (may be empty) holds the program under one of the
; names resolve tries; the name is left in candidate.
try_folder:
        mov di, candidate
        mov si, folder
.dir:   lodsb
        test al, al
        jz .dir_end
        stosb
        jmp .dir
.dir_end:
        cmp di, candidate
        je .name
        cmp byte [di-1], '\'
        je .name
        cmp byte [di-1], ':'
        je .name
        mov al, '\'
        stosb
.name:  mov si, program
.nm:    lodsb
        test al, al
        jz .nm_end
        stosb
        jmp .nm
.nm_end:
        mov [candidate_end], di
        mov byte [di], 0
        mov byte [is_batch], 0
        cmp byte [flags_bx], 0
        je .extensions
        ; an extension given: a batch file still goes to the shell
        mov eax, [di-4]
        and eax, 0xDFDFDFFF
        cmp eax, '.BAT'
        jne .one
        mov byte [is_batch], 1
.one:   jmp candidate_exists
.extensions:
        mov si, extensions
.ext:   cmp byte [si], 0
        je .none
        mov di, [candidate_end]
        mov eax, [si]
        mov [di], eax
        mov byte [di+4], 0
        push si
        call candidate_exists
        pop si
        jnc .hit
        add si, 4
        jmp .ext
.hit:   cmp si, extensions + 8
        jne .done
        mov byte [is_batch], 1
.done:  clc
        ret
.none:  stc
        ret

; Carry clear when candidate names a file (not a folder).
candidate_exists:
        mov dx, candidate
        mov ax, 0x4300
        int 0x21
        jc .out
        test cl, 0x18
        jz .out
        stc
.out:   ret

; ES:SI at the value of the environment variable named at SI ("NAME="),
; carry set when it is not there.
find_env:
        mov bx, si
        mov es, [0x2C]
        xor di, di
.var:   cmp byte [es:di], 0
        je .absent
        mov si, bx
.cmp:   lodsb
        test al, al
        jz .match
        cmp al, [es:di]
        jne .skip
        inc di
        jmp .cmp
.skip:  cmp byte [es:di], 0
        je .next
        inc di
        jmp .skip
.next:  inc di
        jmp .var
.match: mov si, di
        clc
        ret
.absent:
        push cs
        pop es
        stc
        ret

; The shell (COMSPEC) in program, with " /C " and the whole command line as
; its tail. Carry set when there is no COMSPEC.
shell_line:
        mov si, comspec_name
        call find_env
        jc .none
        mov di, program
        mov cx, 120
.copy:  mov al, [es:si]
        mov [di], al
        test al, al
        jz .copied
        inc si
        inc di
        loop .copy
        mov byte [di], 0
.copied:
        push cs
        pop es
        mov di, tail + 1
        mov dword [di], ' /C '
        add di, 4
        mov si, [name_start]
        mov cx, 4
.tc:    lodsb
        cmp al, 0x0D
        je .done
        cmp cx, 126
        jae .done
        stosb
        inc cx
        jmp .tc
.done:  mov byte [di], 0x0D
        mov [tail], cl
        clc
.none:  ret

msg_off:        db "ZAZAVA: Korvane development tools are off", 13, 10, "$"
msg_usage:      db "Usage: ZAZAVA [/S] [/Q] PROGRAM [ARGS]", 13, 10, "$"
msg_load:       db "ZAZAVA: the program could not be loaded", 13, 10, "$"

builtins:       db "BREAK", 0, "CALL", 0, "CD", 0, "CHCP", 0, "CHDIR", 0, "CLS", 0, "COPY", 0
                db "CTTY", 0, "DATE", 0, "DEL", 0, "DIR", 0, "ECHO", 0, "ERASE", 0, "EXIT", 0
                db "FOR", 0, "GOTO", 0, "IF", 0, "LH", 0, "LOADHIGH", 0, "MD", 0, "MKDIR", 0
                db "PATH", 0, "PAUSE", 0, "PROMPT", 0, "RD", 0, "REM", 0, "REN", 0, "RENAME", 0
                db "RMDIR", 0, "SET", 0, "SHIFT", 0, "TIME", 0, "TRUENAME", 0, "TYPE", 0
                db "VER", 0, "VERIFY", 0, "VOL", 0, 0
extensions:     db ".COM.EXE.BAT", 0
path_name:      db "PATH=", 0
comspec_name:   db "COMSPEC=", 0

stop_entry:     db 0
quiet:          db 0
hooked:         db 0
coff:           db 0
char:           db 0
in_29:          db 0
is_batch:       db 0
hooked_21:      db 0
batch_seen:     db 0
batch_code:     db 0

        section .bss
lol:            resd 1
indos:          resd 1
old_29:         resd 1
old_10:         resd 1
old_21:         resd 1
name_start:     resw 1
flags_bx:       resw 1
candidate_end:  resw 1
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
folder:         resb 130
candidate:      resb 260
                resb 512
stack_end:
program_end:
