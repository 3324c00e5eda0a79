; output: CDPROBE.BIN
; A no-emulation El Torito boot image for the CD end-to-end tests. It drives
; the ATAPI drive at the secondary master straight through the IDE ports
; (polled: the drive's interrupt is masked with nIEN) and reports on the
; port 0xE9 console, one line each:
;   SENSE kk aa qq          a new sense while TEST UNIT READY fails
;   TOC ff ll               first and last track of READ TOC
;   TRACK nn cc llllllll    track (AA lead-out), ADR/control, start LBA
;   READ b0 b1 b2 b3 b4 b5  the first bytes of sector 16 (READ(10))
;   PLAY OK | PLAY ERR kk aa qq    PLAY AUDIO MSF of track 2 to the lead-out
;   SUBQ ss tt ii llllllll  READ SUB-CHANNEL: audio status, track, index,
;                           absolute LBA
;   READY                   all of that done
; Then it keeps watching the drive once a timer tick: when TEST UNIT READY
; fails (a disc swap) it reports the senses, waits for the drive, reports the
; new TOC and READY again.
        bits 16
        org 0x7C00

BASE    equ 0x170               ; secondary channel command block
CTRL    equ 0x376               ; its device control register
BUF     equ 0x1000              ; 4 KB of data, below the program
SENSE   equ 0x2000              ; REQUEST SENSE data

start:
        jmp 0:main              ; the firmware may enter at 07C0:0000
main:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov dx, CTRL
        mov al, 0x02            ; nIEN: we poll
        out dx, al
        mov si, msg_hello
        call print

        call wait_ready
        call report_toc

        ; Sector 16 through READ(10).
        mov si, cdb_read16
        call packet
        mov si, msg_read
        call print
        jc .read_error
        xor bx, bx
.read_byte:
        mov al, ' '
        call putc
        mov al, [BUF + bx]
        call print_hex8
        inc bx
        cmp bx, 6
        jb .read_byte
        jmp .read_done
.read_error:
        mov si, msg_err
        call print
        call request_sense
        call print_sense
.read_done:
        call newline

        ; Track 2 to the lead-out.
        mov eax, [track2_lba]
        mov di, cdb_play + 3
        call put_msf
        mov eax, [leadout_lba]
        mov di, cdb_play + 6
        call put_msf
        mov si, cdb_play
        call packet
        mov si, msg_play_ok
        jnc .play_said
        mov si, msg_play_err
        call print
        call request_sense
        call print_sense
        mov si, msg_nl
.play_said:
        call print

        ; Give the head a second to seek into the track, then ask where it is.
        mov cx, 18
.settle:
        hlt
        loop .settle
        mov si, cdb_subq
        call packet
        jc .subq_done
        mov si, msg_subq
        call print
        mov al, [BUF + 1]
        call print_hex8
        call space
        mov al, [BUF + 6]
        call print_hex8
        call space
        mov al, [BUF + 7]
        call print_hex8
        call space
        mov eax, [BUF + 8]
        call swap32
        call print_hex32
        call newline
.subq_done:
        mov si, msg_ready
        call print

watch:
        hlt
        mov si, cdb_tur
        call packet
        jnc watch
        mov word [last_sense], 0xFFFF
        mov byte [last_sense + 2], 0xFF
        call wait_ready
        call report_toc
        mov si, msg_ready
        call print
        jmp watch

; wait_ready: TEST UNIT READY once a tick until it succeeds, reporting each
; sense that differs from the one before.
wait_ready:
.again:
        mov si, cdb_tur
        call packet
        jnc .ready
        call request_sense
        mov al, [SENSE + 2]
        and al, 0x0F
        mov ah, [SENSE + 12]
        mov bl, [SENSE + 13]
        cmp ax, [last_sense]
        jne .new
        cmp bl, [last_sense + 2]
        je .wait
.new:
        mov [last_sense], ax
        mov [last_sense + 2], bl
        mov si, msg_sense
        call print
        call print_sense
        call newline
.wait:
        hlt
        jmp .again
.ready:
        ret

; report_toc: READ TOC in LBA form; prints it and keeps track 2's start
; and the lead-out.
report_toc:
        mov si, cdb_toc
        call packet
        jc .done
        mov si, msg_toc
        call print
        mov al, [BUF + 2]
        call print_hex8
        call space
        mov al, [BUF + 3]
        call print_hex8
        call newline
        mov cx, [BUF]
        xchg cl, ch
        sub cx, 2
        shr cx, 3               ; eight bytes an entry
        mov di, BUF + 4
.entry:
        jcxz .done
        mov si, msg_track
        call print
        mov al, [di + 2]
        call print_hex8
        call space
        mov al, [di + 1]
        call print_hex8
        call space
        mov eax, [di + 4]
        call swap32
        call print_hex32
        call newline
        cmp byte [di + 2], 2
        jne .not2
        mov [track2_lba], eax
.not2:
        cmp byte [di + 2], 0xAA
        jne .next
        mov [leadout_lba], eax
.next:
        add di, 8
        dec cx
        jmp .entry
.done:
        ret

; request_sense: 18 bytes of sense into SENSE (zeros when even that fails).
request_sense:
        push di
        mov di, SENSE
        mov cx, 9
        xor ax, ax
        rep stosw
        pop di
        mov si, cdb_sense
        jmp packet_to_sense

; print_sense: "kk aa qq" of SENSE.
print_sense:
        mov al, [SENSE + 2]
        and al, 0x0F
        call print_hex8
        call space
        mov al, [SENSE + 12]
        call print_hex8
        call space
        mov al, [SENSE + 13]
        jmp print_hex8

; put_msf: EAX (an LBA) as M, S, F bytes at DS:DI, counting the 2 s pregap.
put_msf:
        add eax, 150
        xor edx, edx
        mov ecx, 75
        div ecx
        mov [di + 2], dl
        xor edx, edx
        mov ecx, 60
        div ecx
        mov [di + 1], dl
        mov [di], al
        ret

; swap32: EAX from big-endian (no BSWAP: the 386 lacks it).
swap32:
        xchg al, ah
        rol eax, 16
        xchg al, ah
        ret

; packet: sends the 12-byte command at DS:SI and reads what the drive
; returns into BUF. CF set when the drive ends it with an error or stops
; answering.
packet:
        mov di, BUF
packet_into:
        push bx
        push cx
        push dx
        call wait_idle
        jc .fail
        mov dx, BASE + 6
        mov al, 0xA0            ; master
        out dx, al
        call wait_idle
        jc .fail
        mov dx, BASE + 1
        xor al, al              ; PIO
        out dx, al
        mov dx, BASE + 4
        out dx, al              ; at most 4 KB a transfer
        inc dx
        mov al, 0x10
        out dx, al
        mov dx, BASE + 7
        mov al, 0xA0            ; PACKET
        out dx, al
        call wait_idle
        jc .fail
        test al, 0x08
        jz .fail
        mov cx, 6
        mov dx, BASE
        rep outsw
.data:
        call wait_idle
        jc .fail
        test al, 0x01
        jnz .fail
        test al, 0x08
        jz .ok
        mov dx, BASE + 4
        in al, dx
        mov cl, al
        inc dx
        in al, dx
        mov ch, al
        inc cx
        shr cx, 1
        mov dx, BASE
        rep insw
        jmp .data
.ok:
        clc
        jmp .out
.fail:
        stc
.out:
        pop dx
        pop cx
        pop bx
        ret

; packet_to_sense: packet with the data going to SENSE.
packet_to_sense:
        mov di, SENSE
        jmp packet_into

; wait_idle: polls until BSY clears; AL = status. CF set after about two
; seconds of the BIOS clock.
wait_idle:
        push bx
        push dx
        mov bx, [0x046C]
        mov dx, BASE + 7
.poll:
        in al, dx
        test al, 0x80
        jz .idle
        push ax
        mov ax, [0x046C]
        sub ax, bx
        cmp ax, 36
        pop ax
        jb .poll
        stc
        jmp .out
.idle:
        clc
.out:
        pop dx
        pop bx
        ret

; Console output to port 0xE9.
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

putc:
        out 0xE9, al
        ret

space:
        mov al, ' '
        jmp putc

newline:
        mov al, 10
        jmp putc

print_hex32:
        push eax
        push cx
        mov cx, 4
.byte:
        rol eax, 8
        call print_hex8
        loop .byte
        pop cx
        pop eax
        ret

print_hex8:
        push ax
        push ax
        shr al, 4
        call .digit
        pop ax
        call .digit
        pop ax
        ret
.digit:
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '0' - 10
.out:
        jmp putc

msg_hello:      db "CDPROBE", 10, 0
msg_sense:      db "SENSE ", 0
msg_toc:        db "TOC ", 0
msg_track:      db "TRACK ", 0
msg_read:       db "READ", 0
msg_err:        db " ERR ", 0
msg_play_ok:    db "PLAY OK", 10, 0
msg_play_err:   db "PLAY ERR ", 0
msg_subq:       db "SUBQ ", 0
msg_ready:      db "READY", 10, 0
msg_nl:         db 10, 0

cdb_tur:        db 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
cdb_sense:      db 0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0
cdb_toc:        db 0x43, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0, 0
cdb_read16:     db 0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0, 0, 0
cdb_play:       db 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
cdb_subq:       db 0x42, 0, 0x40, 0x01, 0, 0, 0, 0, 16, 0, 0, 0

align 4
track2_lba:     dd 0
leadout_lba:    dd 0
last_sense:     db 0xFF, 0xFF, 0xFF

%if $ - $$ > 2048
%error "the image is loaded as four 512-byte sectors"
%endif
