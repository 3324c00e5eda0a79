; output: CDTEST.COM
; Checks a CD-ROM drive letter the way DOS programs use it. The first
; character of the command line picks the check, one report line each:
;   A        COUNT bx cx / CHECK ax bx / VERSION bx / LETTER ll / VTOC ax /
;            STATUS ssss dddddddd (IOCTL device status through AX=1510h)
;   R path   OPEN eeee on failure, else TICKS tttt (a read of the whole file
;            in 32 KB pieces), SIZE ssssssss CRC cccccccc (CRC-32 of a second
;            read), END eeeeeeee (a seek to the end)
;   P        DISK ff ll aaaaaaaa / TRACK2 aaaaaaaa cc / PLAY ssss: track 2
;            played through the driver's PLAY AUDIO request
;   M        CHANGED cc (IOCTL media changed)
;   L spec   FIND name attr size for each match of spec through INT 21h
;            AH=4Eh/4Fh (hidden and folders too), then FIND END eeee
;   E path   ENTRY eeee on failure (AX=150Fh), else ENTRY 0001 ll
;            aaaaaaaa ssssssss ff name: the record's length, extent, size,
;            flags and name as the disc has them
; Lines go to the screen and to the console port 0xE9.
        bits 16
        cpu 386
        org 0x100

BUF     equ 0x4000
CHUNK   equ 0x8000

start:
        cld
        mov si, 0x81
.skip:
        lodsb
        cmp al, ' '
        je .skip
        and al, 0xDF
        cmp al, 'A'
        je api
        cmp al, 'R'
        je read_file
        cmp al, 'P'
        je play
        cmp al, 'M'
        je media
        cmp al, 'E'
        je entry
        cmp al, 'L'
        je list
        mov si, msg_usage
        call print_str
        jmp exit

; --- A: the programming interface -----------------------------------------
api:
        mov ax, 0x1500
        xor bx, bx
        int 0x2F
        mov [letter], cl
        mov si, msg_count
        call print_str
        mov ax, bx
        call print_word
        call space
        mov ax, cx
        call print_word
        call newline

        mov ax, 0x150B
        movzx cx, byte [letter]
        int 0x2F
        mov si, msg_check
        call print_str
        call print_word
        call space
        mov ax, bx
        call print_word
        call newline

        mov ax, 0x150C
        xor bx, bx
        int 0x2F
        mov si, msg_version
        call print_str
        mov ax, bx
        call print_word
        call newline

        mov ax, 0x150D
        mov bx, scratch
        int 0x2F
        mov si, msg_letter
        call print_str
        mov al, [scratch]
        call print_byte
        call newline

        mov ax, 0x1505
        movzx cx, byte [letter]
        xor dx, dx
        mov bx, BUF
        int 0x2F
        mov si, msg_vtoc
        call print_str
        call print_word
        call newline

        mov byte [ctl], 6               ; device status
        mov cx, 5
        call ioctl_in
        mov si, msg_status
        call print_str
        mov ax, [req+3]
        call print_word
        call space
        mov eax, [ctl+1]
        call print_dword
        call newline
        jmp exit

; --- R: read a file through DOS -----------------------------------------
read_file:
        call path_arg
        mov ax, 0x3D00
        int 0x21
        jnc .opened
        mov si, msg_open
        call print_str
        call print_word
        call newline
        jmp exit
.opened:
        mov [handle], ax
        ; a timed read of the whole file
        call ticks
        mov [t0], ax
.timed:
        mov ah, 0x3F
        mov bx, [handle]
        mov cx, CHUNK
        mov dx, BUF
        int 0x21
        jc .read_error
        test ax, ax
        jnz .timed
        call ticks
        sub ax, [t0]
        mov si, msg_ticks
        call print_str
        call print_word
        call newline
        ; again from the start, summing
        mov ax, 0x4200
        mov bx, [handle]
        xor cx, cx
        xor dx, dx
        int 0x21
        call crc_table
        mov dword [crc], 0xFFFFFFFF
        mov dword [size], 0
.summed:
        mov ah, 0x3F
        mov bx, [handle]
        mov cx, 5000                    ; odd pieces cross sector ends
        mov dx, BUF
        int 0x21
        jc .read_error
        test ax, ax
        jz .sums_done
        movzx ecx, ax
        add [size], ecx
        mov si, BUF
        mov edx, [crc]
.byte:
        lodsb
        xor al, dl
        movzx bx, al
        shl bx, 2
        shr edx, 8
        xor edx, [table + bx]
        loop .byte
        mov [crc], edx
        jmp .summed
.sums_done:
        mov si, msg_size
        call print_str
        mov eax, [size]
        call print_dword
        mov si, msg_crc
        call print_str
        mov eax, [crc]
        not eax
        call print_dword
        call newline
        mov ax, 0x4202
        mov bx, [handle]
        xor cx, cx
        xor dx, dx
        int 0x21
        mov si, msg_end
        call print_str
        push ax
        mov ax, dx
        call print_word
        pop ax
        call print_word
        call newline
        mov ah, 0x3E
        mov bx, [handle]
        int 0x21
        jmp exit
.read_error:
        mov si, msg_read
        call print_str
        call print_word
        call newline
        jmp exit

; --- P: play track 2 --------------------------------------------------------
play:
        call find_letter
        mov byte [ctl], 10              ; audio disk info
        mov cx, 7
        call ioctl_in
        mov si, msg_disk
        call print_str
        mov al, [ctl+1]
        call print_byte
        call space
        mov al, [ctl+2]
        call print_byte
        call space
        mov eax, [ctl+3]
        call print_dword
        call newline
        mov byte [ctl], 11              ; audio track info
        mov byte [ctl+1], 2
        mov cx, 7
        call ioctl_in
        mov si, msg_track2
        call print_str
        mov eax, [ctl+2]
        call print_dword
        call space
        mov al, [ctl+6]
        call print_byte
        call newline
        ; PLAY AUDIO, Red Book, 150 sectors from track 2
        mov di, req
        xor ax, ax
        mov cx, 16
        rep stosw
        mov byte [req], 22
        mov byte [req+2], 132
        mov byte [req+0x0D], 1
        mov eax, [ctl+2]
        mov [req+0x0E], eax
        mov dword [req+0x12], 150
        call send
        mov si, msg_play
        call print_str
        mov ax, [req+3]
        call print_word
        call newline
        jmp exit

; --- M: media changed ---------------------------------------------------
media:
        call find_letter
        mov byte [ctl], 9
        mov cx, 2
        call ioctl_in
        mov si, msg_changed
        call print_str
        mov al, [ctl+1]
        call print_byte
        call newline
        jmp exit

; --- L: a folder listing as DIR makes it ------------------------------------
list:
        call path_arg
        push dx
        mov ah, 0x1A
        mov dx, BUF
        int 0x21
        pop dx
        mov ah, 0x4E
        mov cx, 0x16
        int 0x21
.next:
        jc .end
        mov si, msg_find
        call print_str
        mov si, BUF + 0x1E
        call print_str
        call space
        mov al, [BUF + 0x15]
        call print_byte
        call space
        mov eax, [BUF + 0x1A]
        call print_dword
        call newline
        mov ah, 0x4F
        int 0x21
        jmp .next
.end:
        mov si, msg_find
        call print_str
        mov si, msg_end
        call print_str
        call print_word
        call newline
        jmp exit

; path_arg: DX = the rest of the command line after blanks, ended with NUL.
path_arg:
.blank:
        lodsb
        cmp al, ' '
        je .blank
        dec si
        mov dx, si
.end:
        lodsb
        cmp al, 0x0D
        jne .end
        mov byte [si-1], 0
        ret

; --- E: a directory entry through AX=150Fh -------------------------------
entry:
        call find_letter
        call path_arg
        mov bx, dx
        mov ax, 0x150F
        movzx cx, byte [letter]
        push cs
        pop es
        mov si, cs
        mov di, BUF
        int 0x2F
        sbb dx, dx                      ; FFFFh on failure
        mov si, msg_entry
        call print_str
        call print_word
        test dx, dx
        jnz .done
        call space
        mov al, [BUF]
        call print_byte
        call space
        mov eax, [BUF+2]
        call print_dword
        call space
        mov eax, [BUF+10]
        call print_dword
        call space
        mov al, [BUF+25]
        call print_byte
        call space
        movzx cx, byte [BUF+32]
        mov si, BUF+33
.name:
        jcxz .done
        lodsb
        call print_char
        dec cx
        jmp .name
.done:
        call newline
        jmp exit

exit:
        mov ax, 0x4C00
        int 0x21

find_letter:
        mov ax, 0x1500
        xor bx, bx
        int 0x2F
        mov [letter], cl
        ret

; ioctl_in: IOCTL input with the control block `ctl` (CX bytes) through
; AX=1510h.
ioctl_in:
        push cx
        mov di, req
        xor ax, ax
        mov cx, 16
        rep stosw
        pop cx
        mov byte [req], 26
        mov byte [req+2], 3
        mov word [req+0x0E], ctl
        mov [req+0x10], cs
        mov [req+0x12], cx
send:
        mov ax, 0x1510
        movzx cx, byte [letter]
        push cs
        pop es
        mov bx, req
        int 0x2F
        ret

ticks:
        push es
        xor ax, ax
        mov es, ax
        mov ax, [es:0x046C]
        pop es
        ret

crc_table:
        xor bx, bx
.entry:
        movzx eax, bl
        mov cx, 8
.bit:
        shr eax, 1
        jnc .no
        xor eax, 0xEDB88320
.no:
        loop .bit
        mov di, bx
        shl di, 2
        mov [table + di], eax
        inc bl
        jnz .entry
        ret

print_dword:
        push eax
        shr eax, 16
        call print_word
        pop eax
        jmp print_word

space:
        mov al, ' '
        jmp print_char

newline:
        mov al, 10
        jmp print_char

%include "testlib.inc"
%include "hexout.inc"

msg_usage:      db "CDTEST A | R path | P | M | E path | L spec", 10, 0
msg_count:      db "COUNT ", 0
msg_check:      db "CHECK ", 0
msg_version:    db "VERSION ", 0
msg_letter:     db "LETTER ", 0
msg_vtoc:       db "VTOC ", 0
msg_status:     db "STATUS ", 0
msg_open:       db "OPEN ", 0
msg_read:       db "READ ", 0
msg_ticks:      db "TICKS ", 0
msg_size:       db "SIZE ", 0
msg_crc:        db " CRC ", 0
msg_end:        db "END ", 0
msg_disk:       db "DISK ", 0
msg_track2:     db "TRACK2 ", 0
msg_play:       db "PLAY ", 0
msg_changed:    db "CHANGED ", 0
msg_entry:      db "ENTRY ", 0
msg_find:       db "FIND ", 0

letter:         db 0
handle:         dw 0
t0:             dw 0
crc:            dd 0
size:           dd 0
scratch:        times 4 db 0
ctl:            times 16 db 0
req:            times 32 db 0
table:          times 256 dd 0
