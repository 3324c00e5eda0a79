; output: KRVCD.SYS
; CD-ROM device driver for an ATAPI drive on the IDE controller. It looks for
; the drive on both channels (master and slave), takes its device name from
; /D:name, and answers the CD-ROM driver requests a CD-ROM extension sends:
; IOCTL input and output, READ LONG of cooked 2048-byte sectors (HSG and Red
; Book addresses), PREFETCH, SEEK and the audio requests. The drive is polled
; with its interrupt masked (nIEN), so no IRQ handler is needed; every wait is
; bounded by the BIOS clock. A unit attention from the drive (a swapped disc)
; is kept until the media-changed query reports it.
        bits 16
        cpu 386
        org 0

%include "dostool.inc"

        dd 0xFFFFFFFF                   ; next driver
        dw 0xC800                       ; character, IOCTL, open/close/removable
        dw strategy
        dw interrupt
dev_name:
        db "KRVCD001"
        dw 0                            ; reserved
        db 0                            ; drive letter, set by the extension
        db 1                            ; units

request:        dd 0
base:           dw 0x170                ; command block of the drive's channel
ctrl:           dw 0x376                ; its device control register
select:         db 0xA0                 ; 0xA0 master, 0xB0 slave
changed:        db 0                    ; a unit attention not yet reported
locked:         db 0
paused:         db 0
play_start:     dd 0                    ; Red Book, of the last PLAY AUDIO
play_end:       dd 0
resume_end:     dd 0                    ; LBA, end of the last play
cdb:            times 12 db 0
xfer_max:       dw 0                    ; bytes the caller's buffer takes
data:           times 24 db 0           ; replies of control commands
sense:          times 18 db 0

; Status word bits and error codes of the request header.
ST_DONE         equ 0x0100
ST_BUSY         equ 0x0200
ST_ERROR        equ 0x8000
E_UNKNOWN_UNIT  equ 0x01
E_NOT_READY     equ 0x02
E_UNKNOWN_CMD   equ 0x03
E_SEEK          equ 0x06
E_NOT_FOUND     equ 0x08
E_GENERAL       equ 0x0C
E_DISK_CHANGE   equ 0x0F

        DRIVER_STRATEGY

interrupt:
        pushad
        push ds
        push es
        sti
        cld
        push cs
        pop ds
        les bx, [request]
        mov al, [es:bx+2]
        xor ah, ah
        mov si, ax
        mov ax, E_UNKNOWN_CMD | ST_ERROR
        cmp si, 0
        je .init
        cmp si, 3
        je .ioctl_in
        cmp si, 12
        je .ioctl_out
        cmp si, 13                      ; open and close: nothing to do
        je .ok
        cmp si, 14
        je .ok
        cmp si, 7                       ; input flush
        je .ok
        sub si, 128
        jb .done
        cmp si, 8
        ja .done
        shl si, 1
        call [long_table + si]
        jmp .done
.init:
        call init
        jmp .done
.ioctl_in:
        call ioctl_input
        jmp .done
.ioctl_out:
        call ioctl_output
        jmp .done
.ok:
        xor ax, ax
.done:
        les bx, [request]
        or ax, ST_DONE
        mov [es:bx+3], ax
        pop es
        pop ds
        popad
        retf

long_table:
        dw read_long                    ; 128
        dw unknown                      ; 129 reserved
        dw prefetch                     ; 130 READ LONG PREFETCH
        dw seek                         ; 131
        dw play_audio                   ; 132
        dw stop_audio                   ; 133
        dw unknown                      ; 134 WRITE LONG
        dw unknown                      ; 135 WRITE LONG VERIFY
        dw resume_audio                 ; 136

unknown:
        mov ax, E_UNKNOWN_CMD | ST_ERROR
        ret

; --- address helpers -------------------------------------------------------

; to_lba: EAX is a sector address in mode AL' (DL = 0 HSG, 1 Red Book);
; returns the LBA in EAX.
to_lba:
        test dl, dl
        jz .done
        push ebx
        push ecx
        mov ebx, eax
        movzx ecx, bl                   ; frames
        movzx eax, bh                   ; seconds
        shr ebx, 16
        movzx ebx, bl                   ; minutes
        imul ebx, ebx, 60
        add eax, ebx
        imul eax, eax, 75
        add eax, ecx
        sub eax, 150
        pop ecx
        pop ebx
.done:
        ret

; swap32: EAX byte-reversed (the 386 has no BSWAP).
swap32:
        xchg al, ah
        rol eax, 16
        xchg al, ah
        ret

; to_redbook: EAX (an LBA) as a Red Book address (frame, second, minute, 0).
to_redbook:
        push ecx
        push edx
        add eax, 150
        xor edx, edx
        mov ecx, 75
        div ecx
        push dx                         ; frames
        xor edx, edx
        mov ecx, 60
        div ecx                         ; eax minutes, edx seconds
        shl eax, 16
        mov ah, dl
        pop dx
        mov al, dl
        pop edx
        pop ecx
        ret

; msf_at: EAX (an LBA) as minute, second, frame bytes at DS:DI.
msf_at:
        call to_redbook
        mov [di+2], al
        mov [di+1], ah
        shr eax, 16
        mov [di], al
        ret

; --- ATAPI ------------------------------------------------------------------

; wait_idle: polls until BSY clears; AL = status. CF set after about ten
; seconds of the BIOS clock (a drive spinning up takes a few).
wait_idle:
        push bx
        push dx
        push es
        xor bx, bx
        mov es, bx
        mov bx, [es:0x046C]
        mov dx, [base]
        add dx, 7
.poll:
        in al, dx
        cmp al, 0xFF                    ; nothing on the bus
        je .fail
        test al, 0x80
        jz .idle
        push ax
        mov ax, [es:0x046C]
        sub ax, bx
        cmp ax, 182
        pop ax
        jb .poll
.fail:
        stc
        jmp .out
.idle:
        clc
.out:
        pop es
        pop dx
        pop bx
        ret

clear_cdb:
        push ax
        push di
        push cx
        push es
        mov di, cdb
        push ds
        pop es
        mov cx, 6
        xor ax, ax
        rep stosw
        pop es
        pop cx
        pop di
        pop ax
        ret

; packet: sends cdb; the data the drive returns goes to ES:DI, at most CX
; bytes (the rest is read and dropped). The pointer is normalised before
; each block so that blocks of up to 2 KB never wrap their segment.
; Returns CF clear on success; else CF set and AX the request error code
; (a unit attention sets `changed` and gives E_DISK_CHANGE).
packet:
        push bx
        push cx
        push dx
        push si
        push di
        push es
        mov [xfer_max], cx
        call wait_idle
        jc .timeout
        mov dx, [base]
        add dx, 6
        mov al, [select]
        out dx, al
        call wait_idle
        jc .timeout
        mov dx, [base]
        inc dx
        xor al, al                      ; PIO
        out dx, al
        add dx, 3
        out dx, al                      ; at most 2 KB a block
        inc dx
        mov al, 0x08
        out dx, al
        add dx, 2
        mov al, 0xA0                    ; PACKET
        out dx, al
        call wait_idle
        jc .timeout
        test al, 0x08
        jz .failed
        mov si, cdb
        mov cx, 6
        mov dx, [base]
        rep outsw
.block:
        call wait_idle
        jc .timeout
        test al, 0x01
        jnz .failed
        test al, 0x08
        jz .ok
        mov dx, [base]
        add dx, 4
        in al, dx
        mov cl, al
        inc dx
        in al, dx
        mov ch, al
        inc cx
        shr cx, 1                       ; words in this block
        mov dx, [base]
        ; normalise ES:DI
        mov ax, di
        shr ax, 4
        mov bx, es
        add bx, ax
        mov es, bx
        and di, 0x0F
        mov bx, [xfer_max]
        shr bx, 1                       ; words the buffer still takes
        cmp cx, bx
        jbe .fits
        sub cx, bx
        xchg cx, bx
        rep insw
        mov cx, bx
.drop:
        in ax, dx
        loop .drop
        mov word [xfer_max], 0
        jmp .block
.fits:
        sub bx, cx
        shl bx, 1
        mov [xfer_max], bx
        rep insw
        jmp .block
.ok:
        clc
        jmp .out
.timeout:
        mov ax, E_NOT_READY
        stc
        jmp .out
.failed:
        mov dx, [base]
        inc dx
        in al, dx                       ; sense key in the high nibble
        shr al, 4
        mov ah, al
        mov al, E_DISK_CHANGE
        cmp ah, 6                       ; unit attention
        jne .not_ua
        mov byte [changed], 1
        jmp .code
.not_ua:
        mov al, E_NOT_READY
        cmp ah, 2                       ; not ready: no disc, so none to trust
        jne .not_nr
        mov byte [changed], 1
        jmp .code
.not_nr:
        mov al, E_NOT_FOUND
        cmp ah, 5                       ; illegal request: out of range
        je .code
        mov al, E_GENERAL
.code:
        xor ah, ah
        stc
.out:
        pop es
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        ret

; command: packet with its reply into `data` (at most 24 bytes); one retry
; after a unit attention, which the drive reports only once.
command:
        push bx
        mov bx, 2                       ; tries
.again:
        push ds
        pop es
        mov di, data
        mov cx, 24
        call packet
        jnc .done
        cmp al, E_DISK_CHANGE
        jne .fail
        dec bx
        jnz .again
.fail:
        stc
.done:
        pop bx
        ret

; test_unit: TEST UNIT READY; CF and AX as for packet. On failure
; `sense` holds the drive's sense data.
test_unit:
        call clear_cdb
        call packet_nodata
        jnc .done
        push ax
        call clear_cdb
        mov byte [cdb], 0x03            ; REQUEST SENSE
        mov byte [cdb+4], 18
        push ds
        pop es
        mov di, sense
        mov cx, 18
        call packet
        pop ax
        stc
.done:
        ret

packet_nodata:
        push ds
        pop es
        mov di, data
        xor cx, cx
        jmp packet

; subchannel: READ SUB-CHANNEL, current position, MSF; the reply in `data`.
subchannel:
        call clear_cdb
        mov word [cdb], 0x0242          ; opcode, MSF
        mov word [cdb+2], 0x0140        ; SubQ, current position
        mov byte [cdb+8], 16
        jmp command

; audio_busy: AX |= ST_BUSY when the drive is playing.
audio_busy:
        push ax
        call subchannel
        pop ax
        jc .done
        cmp byte [data+1], 0x11
        jne .done
        or ax, ST_BUSY
.done:
        ret

; --- READ LONG, PREFETCH, SEEK --------------------------------------------

; start_address: EAX = LBA of the request's sector address.
start_address:
        mov eax, [es:bx+0x14]
        mov dl, [es:bx+0x0D]
        jmp to_lba

read_long:
        cmp byte [es:bx+0x18], 0        ; cooked only
        jne .bad
        cmp byte [es:bx+0x0D], 1
        ja .bad
        call start_address
        mov cx, [es:bx+0x12]            ; sectors
        les di, [es:bx+0x0E]
.next:
        jcxz .ok
        push cx
        push eax
        call clear_cdb
        mov byte [cdb], 0x28            ; READ(10)
        call swap32
        mov [cdb+2], eax
        ; at most 16 sectors (32 KB) per command
        cmp cx, 16
        jbe .count
        mov cx, 16
.count:
        mov [cdb+8], cl
        push cx
        shl cx, 11
        call packet
        pop dx                          ; sectors of this command
        jc .read_error
        pop eax
        pop cx
        movzx edx, dx
        add eax, edx
        sub cx, dx
        ; ES:DI moves on by the bytes read
        shl dx, 7                       ; paragraphs: sectors * 128
        push ax
        mov ax, es
        add ax, dx
        mov es, ax
        pop ax
        jmp .next
.read_error:
        pop edx
        pop cx
        or ax, ST_ERROR
        ret
.ok:
        xor ax, ax
        ret
.bad:
        mov ax, E_UNKNOWN_CMD | ST_ERROR
        ret

prefetch:
seek:
        cmp byte [es:bx+0x0D], 1
        ja read_long.bad
        call start_address
        call clear_cdb
        mov byte [cdb], 0x2B            ; SEEK(10)
        call swap32
        mov [cdb+2], eax
        call command
        jc .error
        xor ax, ax
        ret
.error:
        or ax, ST_ERROR
        ret

; --- audio ----------------------------------------------------------------

play_audio:
        cmp byte [es:bx+0x0D], 1
        ja read_long.bad
        mov eax, [es:bx+0x0E]
        mov dl, [es:bx+0x0D]
        call to_lba
        mov ecx, [es:bx+0x12]           ; sectors
        mov edx, eax
        add edx, ecx
        mov [resume_end], edx
        push eax
        call to_redbook
        mov [play_start], eax
        mov eax, edx
        call to_redbook
        mov [play_end], eax
        call clear_cdb
        mov byte [cdb], 0x47            ; PLAY AUDIO MSF
        pop eax
        mov di, cdb+3
        call msf_at
        mov eax, edx
        mov di, cdb+6
        call msf_at
        call command
        jc .error
        mov byte [paused], 0
        xor ax, ax
        jmp audio_busy
.error:
        or ax, ST_ERROR
        ret

; STOP AUDIO pauses a playing disc; a second one (or one while nothing
; plays) forgets the last play.
stop_audio:
        call subchannel
        jc .error
        cmp byte [data+1], 0x11
        jne .reset
        call clear_cdb
        mov byte [cdb], 0x4B            ; PAUSE
        call command
        jc .error
        mov byte [paused], 1
        xor ax, ax
        ret
.reset:
        call clear_cdb
        mov byte [cdb], 0x4E            ; STOP PLAY/SCAN
        call command
        mov byte [paused], 0
        xor eax, eax
        mov [play_start], eax
        mov [play_end], eax
        ret
.error:
        or ax, ST_ERROR
        ret

resume_audio:
        cmp byte [paused], 0
        je .not_paused
        call clear_cdb
        mov byte [cdb], 0x4B
        mov byte [cdb+8], 1             ; resume
        call command
        jc .error
        mov byte [paused], 0
        xor ax, ax
        jmp audio_busy
.not_paused:
        mov ax, E_GENERAL | ST_ERROR
        ret
.error:
        or ax, ST_ERROR
        ret

; --- IOCTL ----------------------------------------------------------------

ioctl_input:
        les di, [es:bx+0x0E]            ; control block
        mov al, [es:di]
        cmp al, 15
        ja .unknown
        xor ah, ah
        mov si, ax
        shl si, 1
        call [ioctl_in_table + si]
        jc .error
        xor ax, ax
        jmp audio_busy
.error:
        or ax, ST_ERROR
        ret
.unknown:
        mov ax, E_UNKNOWN_CMD | ST_ERROR
        ret

ioctl_in_table:
        dw ioi_header, ioi_head, ioi_unknown, ioi_unknown
        dw ioi_channels, ioi_unknown, ioi_status, ioi_sector_size
        dw ioi_volume_size, ioi_media_changed, ioi_disk_info, ioi_track_info
        dw ioi_qchannel, ioi_unknown, ioi_upc, ioi_audio_status

ioi_unknown:
        mov ax, E_UNKNOWN_CMD
        stc
        ret

ioi_header:
        mov word [es:di+1], 0
        mov [es:di+3], cs
        clc
        ret

; Location of head in the caller's addressing mode.
ioi_head:
        push es
        push di
        call subchannel
        pop di
        pop es
        jc .done
        mov eax, [data+8]               ; 0, M, S, F
        call swap32
        cmp byte [es:di+1], 1
        je .store
        mov dl, 1
        call to_lba
.store:
        mov [es:di+2], eax
        clc
.done:
        ret

ioi_channels:
        mov dword [es:di+1], 0xFF01FF00
        mov dword [es:di+5], 0x00030002
        clc
        ret

ioi_status:
        push es
        push di
        call test_unit
        pop di
        pop es
        sbb cx, cx                      ; -1 when the drive is not ready
        mov eax, 0x00000214             ; Red Book, audio, cooked
        cmp byte [locked], 0
        jne .lock
        or al, 0x02                     ; unlocked
.lock:
        jcxz .store
        cmp byte [sense+12], 0x3A       ; no medium
        jne .store
        or ax, 0x0800
        cmp byte [sense+13], 0x02       ; tray open
        jne .store
        or al, 0x01
.store:
        mov [es:di+1], eax
        clc
        ret

ioi_sector_size:
        mov word [es:di+2], 2048
        cmp byte [es:di+1], 0
        je .ok
        mov word [es:di+2], 2352
.ok:
        clc
        ret

ioi_volume_size:
        push es
        push di
        call clear_cdb
        mov byte [cdb], 0x25            ; READ CAPACITY
        call command
        pop di
        pop es
        jc .done
        mov eax, [data]
        call swap32
        inc eax
        mov [es:di+1], eax
        clc
.done:
        ret

; 1 not changed, FFh changed: a unit attention or a missing disc since the
; last query (both leave `changed` set) is reported once.
ioi_media_changed:
        push es
        push di
        call test_unit
        pop di
        pop es
        mov al, 1
        cmp byte [changed], 0
        je .store
        mov al, 0xFF
        mov byte [changed], 0
.store:
        mov [es:di+1], al
        clc
        ret

; toc: READ TOC in MSF form from track AL, reply in `data`.
toc:
        push ax
        call clear_cdb
        pop ax
        mov byte [cdb], 0x43
        mov byte [cdb+1], 0x02          ; MSF
        mov [cdb+6], al
        mov byte [cdb+8], 12
        jmp command

; msf_to_redbook: the MSF address at DS:SI (0, M, S, F) as Red Book in EAX.
msf_to_redbook:
        mov eax, [si]
        call swap32
        ret

ioi_disk_info:
        push es
        push di
        mov al, 0xAA
        call toc
        pop di
        pop es
        jc .done
        mov ax, [data+2]                ; first and last track
        mov [es:di+1], ax
        mov si, data+8
        call msf_to_redbook
        mov [es:di+3], eax
        clc
.done:
        ret

ioi_track_info:
        push es
        push di
        mov al, [es:di+1]
        call toc
        pop di
        pop es
        jc .done
        mov al, [es:di+1]
        cmp al, [data+6]                ; the drive's first entry
        jne .missing
        mov si, data+8
        call msf_to_redbook
        mov [es:di+2], eax
        mov al, [data+5]                ; ADR in the high, control in the low nibble
        rol al, 4
        mov [es:di+6], al
        clc
        ret
.missing:
        mov ax, E_NOT_FOUND
        stc
.done:
        ret

ioi_qchannel:
        push es
        push di
        call subchannel
        pop di
        pop es
        jc .done
        mov al, [data+5]
        rol al, 4
        mov [es:di+1], al
        mov ax, [data+6]                ; track, index
        mov [es:di+2], ax
        mov eax, [data+12]              ; relative 0, M, S, F
        mov [es:di+4], ah               ; M
        shr eax, 16
        mov [es:di+5], al               ; S
        mov [es:di+6], ah               ; F
        mov byte [es:di+7], 0
        mov eax, [data+8]               ; absolute
        mov [es:di+8], ah
        shr eax, 16
        mov [es:di+9], al
        mov [es:di+10], ah
        clc
.done:
        ret

ioi_upc:
        push es
        push di
        call clear_cdb
        mov word [cdb], 0x0042
        mov word [cdb+2], 0x0240        ; SubQ, media catalogue number
        mov byte [cdb+8], 24
        call command
        pop di
        pop es
        jc .done
        mov byte [es:di+1], 0x02
        xor ax, ax
        mov [es:di+2], ax
        mov [es:di+4], ax
        mov [es:di+6], ax
        mov [es:di+8], ax
        mov [es:di+10], al
        test byte [data+8], 0x80        ; no catalogue number on the disc
        jz .none
        ; 13 ASCII digits packed into 7 BCD bytes
        mov si, data+9
        mov cx, 7
        push di
        add di, 2
.digit:
        lodsb
        sub al, '0'
        shl al, 4
        mov ah, al
        lodsb
        sub al, '0'
        and al, 0x0F
        or al, ah
        stosb
        loop .digit
        pop di
        clc
        ret
.none:
        mov ax, E_NOT_FOUND
        stc
.done:
        ret

ioi_audio_status:
        mov al, [paused]
        xor ah, ah
        mov [es:di+1], ax
        mov eax, [play_start]
        mov [es:di+3], eax
        mov eax, [play_end]
        mov [es:di+7], eax
        clc
        ret

ioctl_output:
        les di, [es:bx+0x0E]
        mov al, [es:di]
        call clear_cdb
        cmp al, 0
        je .eject
        cmp al, 1
        je .lock
        cmp al, 2
        je .reset
        cmp al, 3                       ; audio channel control: one volume
        je .ok
        cmp al, 5
        je .close
        mov ax, E_UNKNOWN_CMD | ST_ERROR
        ret
.eject:
        mov byte [cdb+4], 0x02          ; LoEj, stop
        jmp .start_stop
.close:
        mov byte [cdb+4], 0x03          ; LoEj, start
.start_stop:
        mov byte [cdb], 0x1B
        jmp .send
.lock:
        mov al, [es:di+1]
        and al, 1
        mov [locked], al
        mov byte [cdb], 0x1E
        mov [cdb+4], al
.send:
        call command
        jc .error
.ok:
        xor ax, ax
        ret
.reset:
        mov byte [paused], 0
        xor ax, ax
        ret
.error:
        or ax, ST_ERROR
        ret

resident_end:

; --- INIT (dropped after loading) ----------------------------------------

init:
        ; The command line after DEVICE=: skip the file name, then /D:name.
        push es
        push bx
        lds si, [es:bx+0x12]
.scan:
        lodsb
        cmp al, 0x0D
        je .parsed
        cmp al, 0x0A
        je .parsed
        test al, al
        jz .parsed
        cmp al, '/'
        jne .scan
        mov al, [si]
        and al, 0xDF
        cmp al, 'D'
        jne .scan
        cmp byte [si+1], ':'
        jne .scan
        add si, 2
        mov di, dev_name
        push cs
        pop es
        call device_name
.parsed:
        push cs
        pop ds
        call find_drive
        pop bx
        pop es
        jc .none
        mov dx, msg_found
        call print
        mov dx, msg_primary
        cmp word [base], 0x1F0
        je .channel
        mov dx, msg_secondary
.channel:
        call print
        mov dx, msg_master
        cmp byte [select], 0xA0
        je .unit
        mov dx, msg_slave
.unit:
        call print
        mov dx, msg_name
        call print
        mov cx, 8
        mov si, dev_name
.putname:
        lodsb
        mov dl, al
        mov ah, 0x02
        int 0x21
        loop .putname
        mov dx, msg_crlf
        call print
        mov byte [es:bx+0x0D], 1
        DRIVER_KEEP es:bx, resident_end
        xor ax, ax
        ret
.none:
        mov dx, msg_none
        call print
        mov byte [es:bx+0x0D], 0
        DRIVER_KEEP es:bx, 0
        mov ax, E_GENERAL | ST_ERROR
        ret

        PRINT_ROUTINE
        DEVICE_NAME

; find_drive: IDENTIFY PACKET DEVICE on each channel and unit until a
; CD-ROM answers; CF set when none does.
find_drive:
        mov si, probe_table
.next:
        lodsw
        test ax, ax
        jz .none
        mov [base], ax
        lodsw
        mov [ctrl], ax
        lodsb
        mov [select], al
        push si
        call probe
        pop si
        jc .next
        ret
.none:
        stc
        ret

probe_table:
        dw 0x170, 0x376
        db 0xA0
        dw 0x170, 0x376
        db 0xB0
        dw 0x1F0, 0x3F6
        db 0xA0
        dw 0x1F0, 0x3F6
        db 0xB0
        dw 0

probe:
        mov dx, [base]
        add dx, 7
        in al, dx
        cmp al, 0xFF                    ; no controller
        je .fail
        mov dx, [ctrl]
        mov al, 0x02                    ; nIEN: we poll
        out dx, al
        call wait_idle
        jc .fail
        mov dx, [base]
        add dx, 6
        mov al, [select]
        out dx, al
        ; An absent unit never sets DRDY or DRQ; a short bounded wait
        mov cx, 4
.settle:
        in al, dx
        loop .settle
        call wait_idle
        jc .fail
        mov dx, [base]
        add dx, 7
        mov al, 0xA1                    ; IDENTIFY PACKET DEVICE
        out dx, al
        call wait_idle
        jc .fail
        test al, 0x01
        jnz .fail
        test al, 0x08
        jz .fail
        mov dx, [base]
        mov cx, 256
        push ds
        pop es
        mov di, identify
        rep insw
        mov ax, [identify]
        and ax, 0xDF00
        cmp ax, 0x8500                  ; ATAPI, CD-ROM device
        jne .fail
        ; Clear the power-on unit attention so the first read goes through.
        call test_unit
        call test_unit
        mov byte [changed], 0
        clc
        ret
.fail:
        stc
        ret

msg_found:      db "KRVCD: ATAPI CD-ROM on the $"
msg_primary:    db "primary $"
msg_secondary:  db "secondary $"
msg_master:     db "master$"
msg_slave:      db "slave$"
msg_name:       db ", device $"
msg_crlf:       db 13, 10, "$"
msg_none:       db "KRVCD: no ATAPI CD-ROM drive found; not loaded", 13, 10, "$"

identify:       times 256 dw 0
