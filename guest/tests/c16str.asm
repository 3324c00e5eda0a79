; output: C16STR.COM
; Workload: string instructions in 16-bit real-mode code, as DOS programs
; use them. Each pass fills a 16 KB far buffer from a generator, copies it
; to a second far segment with REP MOVSB, REP MOVSW and REP MOVSD (the last
; through the operand-size prefix, and once with 32-bit addresses through
; the address-size prefix), copies an overlapping stretch backwards with
; STD, compares the copies with REPE CMPSB and REPE CMPSW, searches them
; with REPNE SCASB, and translates a stretch with a LODSB/XLAT/STOSB loop.
%define NAME "C16STR"
PASSES equ 300
BYTES equ 0x4000

%include "corpus16.inc"

setup:
        xor bx, bx
.table: mov al, bl
        not al
        rol al, 3
        mov [table + bx], al
        inc bx
        cmp bx, 256
        jb .table
        mov dword [seed], 0x6C078965
        ret

pass:
        push bp
        push ds
        ; the source: ES = far1
        mov es, [far1]
        xor di, di
        mov eax, [seed]
        mov cx, BYTES / 4
.fill:  call xorshift16
        stosd
        loop .fill
        mov [seed], eax
        mov ax, bp
        and ax, 3
        mov [shift], ax
        ; copies into far2, three ways
        push word [far2]
        push word [far1]
        mov bx, [shift]
        pop ds
        pop es                          ; DS = far1, ES = far2
        xor si, si
        mov di, bx
        mov cx, BYTES / 2
        rep movsb
        mov si, BYTES / 2
        mov di, si
        mov cx, BYTES / 8
        rep movsw
        mov cx, BYTES / 16
        rep movsd
        mov esi, 0x100
        mov edi, 0x2000
        mov ecx, 0x400
        a32 rep movsb
        ; a backward copy inside far2, overlapping
        push es
        pop ds
        std
        mov si, BYTES - 1
        mov di, BYTES + 63
        mov cx, 0x800
        rep movsb
        cld
        ; compares and searches
        mov ds, [cs:far1]
        xor si, si
        xor di, di
        mov cx, BYTES
        repe cmpsb
        mov [cs:found], cx
        mov si, 0x3000
        mov di, 0x3000
        mov cx, 0x200
        repe cmpsw
        add [cs:found], cx
        mov di, 0x20
        mov al, 0x5A
        mov cx, BYTES / 2
        repne scasb
        add [cs:found], cx
        ; the translation: far2's bytes through the table into far1
        push cs
        pop ds
        mov bx, table
        mov es, [far1]
        push ds
        mov ds, [far2]
        xor si, si
        xor di, di
        mov cx, 0x1000
.xlat:  lodsb
        cs xlat
        stosb
        loop .xlat
        pop ds
        ; the fold: far1 and far2, a dword at a time
        mov eax, [sum]
        mov es, [far1]
        xor si, si
        mov cx, BYTES / 4
.fold1: rol eax, 3
        add eax, [es:si]
        add si, 4
        loop .fold1
        mov es, [far2]
        xor si, si
        mov cx, BYTES / 4 + 16
.fold2: rol eax, 1
        xor eax, [es:si]
        add si, 4
        loop .fold2
        movzx ecx, word [found]
        add eax, ecx
        mov [sum], eax
        pop ds
        push ds
        pop es
        pop bp
        ret

seed:   dd 0
shift:  dw 0
found:  dw 0
table:  times 256 db 0
