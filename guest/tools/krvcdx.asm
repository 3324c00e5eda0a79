; output: KRVCDX.COM
; CD-ROM extension: gives a CD-ROM device driver's disc a drive letter. It is
; a DOS network redirector (INT 2Fh AX=11xxh) over the ISO 9660 file system
; of the disc, read through the driver's READ LONG request, and answers the
; CD-ROM programming interface (INT 2Fh AX=15xxh) games use to find the drive
; and send requests to its driver.
;   KRVCDX /D:name [/L:letter] [/Q | /QQ]
; Every name the redirector is given is checked before use: components longer
; than 8.3, "." and "..", and directory records whose lengths leave their
; sector are refused, and nothing is read past a sector or the path buffer.
; Nothing is read past the volume's end either: a directory is scanned no
; further than the volume and DIR_LIMIT, and a file whose data would leave
; the volume is listed but refused at open (access denied).
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

        jmp install

old_2f:         dd 0
old_1b:         dd 0
break_hit:      db 0                    ; Ctrl+Break since the call began
strategy:       dd 0                    ; the driver's entry points
interrupt:      dd 0
driver:         dd 0                    ; its header
drive:          db 3                    ; 0 = A:
sda:            dd 0                    ; DOS's swappable data area
mounted:        db 0
root_lba:       dd 0
root_size:      dd 0
volume_size:    dd 0
vol_label:      times 11 db ' '
cache_lba:      dd 0                    ; the cache holds cache_count sectors
cache_count:    dd 0                    ; from cache_lba on
cds:            dd 0                    ; our drive's current directory structure
save_sp:        dw 0
save_ss:        dw 0

; The SDA fields the redirector reads (the layout of DOS 4 and later).
SDA_DTA         equ 0x0C
SDA_FN1         equ 0x9E
SDA_FOUND       equ 0x1B3
SDA_ATTR        equ 0x24D
SDA_EXT_ACTION  equ 0x2DD

; Frame of the caller's registers on our stack (BP points at it).
F_ES    equ 0
F_DS    equ 2
F_DI    equ 4
F_SI    equ 6
F_BX    equ 12
F_DX    equ 14
F_CX    equ 16
F_AX    equ 18

; DOS error codes.
ERR_NOT_FOUND   equ 2
ERR_NO_PATH     equ 3
ERR_DENIED      equ 5
ERR_NO_MORE     equ 0x12

; The most of a directory a scan reads (some 30,000 records), and the
; sectors the cache holds: a directory is read that many at a time.
DIR_LIMIT       equ 0x100000
RUN             equ 4

; Ctrl+Break: noted for the search under way, then DOS's own handling.
int_1b:
        mov byte [cs:break_hit], 1
        jmp far [cs:old_1b]

int_2f:
        cmp ah, 0x11
        je redirector
        cmp ah, 0x15
        je cd_api
chain:
        jmp far [cs:old_2f]

; --- the redirector: is the call for our drive? -------------------------

redirector:
        test al, al
        jnz .call
        ; installation check; a caller may leave DADAh on its stack
        push bp
        mov bp, sp
        cmp word [bp+8], 0xDADA
        jne .check_done
        mov word [bp+8], 0xADAD
.check_done:
        pop bp
        mov al, 0xFF
        iret
.call:
        push bx
        push ds
        push si
        mov bl, al
        xor bh, bh
        cmp bx, redir_count
        jae .not_ours
        mov bl, [cs:redir_kind + bx]
        cmp bl, K_PATH
        je .path
        cmp bl, K_SFT
        je .sft
        cmp bl, K_CDS
        je .cds
        cmp bl, K_SDB
        je .sdb
        jmp .not_ours
.path:
        lds si, [cs:sda]
        add si, SDA_FN1
        mov bl, [cs:drive]
        add bl, 'A'
        cmp [si], bl
        jne .not_ours
        cmp byte [si+1], ':'
        jne .not_ours
        jmp .ours
.sft:
        mov bx, [es:di+5]               ; device information word
        test bh, 0x80                   ; remote
        jz .not_ours
        and bl, 0x3F
        cmp bl, [cs:drive]
        jne .not_ours
        jmp .ours
.cds:
        mov bl, [es:di]
        and bl, 0xDF
        sub bl, 'A'
        cmp bl, [cs:drive]
        jne .not_ours
        cmp byte [es:di+1], ':'
        jne .not_ours
        jmp .ours
.sdb:
        mov bl, [es:di]
        test bl, 0x80
        jz .not_ours
        and bl, 0x7F
        cmp bl, [cs:drive]
        jne .not_ours
.ours:
        pop si
        pop ds
        pop bx
        call frame_in
        mov bl, [bp+F_AX]
        xor bh, bh
        shl bx, 1
        call [redir_table + bx]
        jmp frame_out
.not_ours:
        pop si
        pop ds
        pop bx
        jmp chain

K_NONE  equ 0
K_PATH  equ 1
K_SFT   equ 2
K_CDS   equ 3
K_SDB   equ 4

redir_kind:
        db K_NONE, K_PATH, K_NONE, K_PATH, K_NONE, K_PATH, K_SFT, K_SFT ; 00-07
        db K_SFT, K_SFT, K_SFT, K_SFT, K_CDS, K_NONE, K_PATH, K_PATH   ; 08-0F
        db K_NONE, K_PATH, K_NONE, K_PATH, K_NONE, K_NONE, K_PATH, K_PATH ; 10-17
        db K_PATH, K_NONE, K_NONE, K_PATH, K_SDB, K_NONE, K_NONE, K_NONE ; 18-1F
        db K_NONE, K_SFT, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE ; 20-27
        db K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_PATH       ; 28-2E
redir_count equ $ - redir_kind

redir_table:
        dw r_denied, r_denied, r_denied, r_denied, r_denied, r_chdir, r_close, r_ok   ; 00-07
        dw r_read, r_denied, r_ok, r_ok, r_space, r_denied, r_denied, r_getattr     ; 08-0F
        dw r_denied, r_denied, r_denied, r_denied, r_denied, r_denied, r_open, r_denied ; 10-17
        dw r_denied, r_denied, r_denied, r_findfirst, r_findnext, r_denied, r_denied, r_denied ; 18-1F
        dw r_denied, r_seek_end, r_denied, r_denied, r_denied, r_denied, r_denied, r_denied ; 20-27
        dw r_denied, r_denied, r_denied, r_denied, r_denied, r_denied, r_ext_open     ; 28-2E

; frame_in: switches to our stack and builds the register frame; DS = CS.
frame_in:
        pop word [cs:return_to]
        cli
        mov [cs:save_ss], ss
        mov [cs:save_sp], sp
        push cs
        pop ss
        mov sp, stack_top
        sti
        REGISTER_FRAME
        mov byte [break_hit], 0
        jmp [cs:return_to]

; frame_out: back to the caller with CF as the handler left it (AX = error
; code in the frame when set).
frame_out:
        jnc .ok
        mov [bp+F_AX], ax
.ok:
        pop es
        pop ds
        popa
        cli
        mov ss, [cs:save_ss]
        mov sp, [cs:save_sp]
        sti
        retf 2

return_to:      dw 0

r_ok:
        clc
        ret

r_denied:
        mov ax, ERR_DENIED
        stc
        ret

; --- ISO 9660 access --------------------------------------------------------

; device_call: sends the request in `req` (its length, command and the
; rest filled in) to the driver; CF set and AX the DOS error code (the
; driver's plus 13h) when it reports an error.
device_call:
        push es
        push bx
        push cs
        pop es
        mov bx, req
        mov byte [req+1], 0
        mov word [req+3], 0
        call far [strategy]
        call far [interrupt]
        pop bx
        pop es
        mov ax, [req+3]
        test ax, 0x8000
        jz .ok
        xor ah, ah
        add al, 0x13
        cmp al, 0x22                    ; invalid disk change
        jne .fail
        mov byte [mounted], 0
        mov dword [cache_count], 0
.fail:
        stc
        ret
.ok:
        clc
        ret

; read_sectors: EAX = LBA, CX = count, DX:DI = where (a far pointer).
read_sectors:
        mov byte [req], 27
        mov byte [req+2], 128           ; READ LONG
        mov byte [req+0x0D], 0          ; HSG
        mov [req+0x0E], di
        mov [req+0x10], dx
        mov [req+0x12], cx
        mov [req+0x14], eax
        mov word [req+0x18], 0          ; cooked
        mov byte [req+0x1A], 0
        jmp device_call

; read_sector: sector EAX into the cache; SI = its bytes. CF/AX on error.
read_sector:
        push cx
        mov cl, 1
        call read_run
        pop cx
        ret

; read_run: as read_sector, and up to CL-1 sectors after it (never past the
; volume's end) come in the same request. A run the drive cannot read whole
; is tried again as the one sector asked for.
read_run:
        push edx
        mov edx, eax
        sub edx, [cache_lba]
        cmp edx, [cache_count]
        jb .hit
        mov dword [cache_count], 0
        push cx
        push di
        movzx ecx, cl
        cmp cx, RUN
        jbe .mounted
        mov cx, RUN
.mounted:
        cmp byte [mounted], 0           ; the volume's size is not known yet
        je .one
        mov edx, [volume_size]
        sub edx, eax
        jbe .one
        cmp edx, ecx
        jae .read
        mov cx, dx
        jmp .read
.one:
        mov cx, 1
.read:
        jcxz .one
        push eax
        push cx
        mov di, cache
        mov dx, cs
        call read_sectors
        mov [read_error], ax            ; (the LBA comes back into EAX)
        pop cx
        pop eax
        jnc .stored
        cmp byte [read_error], 0x22     ; another disc: nothing to retry
        je .fail
        cmp cx, 1
        ja .one
.fail:
        pop di
        pop cx
        pop edx
        mov ax, [read_error]
        stc
        ret
.stored:
        mov [cache_lba], eax
        movzx ecx, cx
        mov [cache_count], ecx
        pop di
        pop cx
        xor edx, edx
.hit:
        shl dx, 11
        mov si, cache
        add si, dx
        pop edx
        clc
        ret

; check_break: CF set (AX = no more files) when Ctrl+C waits in the
; keyboard buffer or Ctrl+Break was pressed during this call; the key stays
; for DOS, which then stops the program as it does for any Ctrl+C.
check_break:
        cmp byte [break_hit], 0
        jne .stop
        mov ah, 0x01
        int 0x16
        jz .go
        cmp al, 0x03
        je .stop
.go:
        clc
        ret
.stop:
        mov ax, ERR_NO_MORE
        stc
        ret

; ioctl_in: IOCTL input with the control block `ctl` (CX bytes).
ioctl_in:
        mov byte [req], 26
        mov byte [req+2], 3
        mov byte [req+0x0D], 0
        mov word [req+0x0E], ctl
        mov [req+0x10], cs
        mov [req+0x12], cx
        mov word [req+0x14], 0
        mov dword [req+0x16], 0
        jmp device_call

; mount: checks the driver for a changed disc and reads the primary volume
; descriptor when needed. CF/AX on error.
mount:
        mov byte [ctl], 9               ; media changed
        mov cx, 2
        call ioctl_in
        jc .error
        cmp byte [ctl+1], 1
        je .known
        mov byte [mounted], 0
        mov dword [cache_count], 0
.known:
        cmp byte [mounted], 0
        jne .ok
        mov eax, 16
.descriptor:
        call read_sector
        jc .error
        cmp dword [si+1], 'CD00'
        jne .bad
        cmp byte [si], 0xFF             ; set terminator
        je .bad
        cmp byte [si], 1                ; primary
        je .primary
        inc eax
        cmp eax, 32
        jb .descriptor
.bad:
        mov ax, 0x1F                    ; general failure: not ISO 9660
        stc
        ret
.primary:
        mov ecx, [si+80]
        mov [volume_size], ecx
        ; root directory record at 156
        mov ecx, [si+156+2]
        mov [root_lba], ecx
        mov ecx, [si+156+10]
        mov [root_size], ecx
        ; the volume identifier, as a DOS label of 11 characters
        push si
        add si, 40
        mov di, vol_label
        push ds
        pop es
        mov cx, 11
        rep movsb
        pop si
        mov byte [mounted], 1
.ok:
        clc
        ret
.error:
        mov byte [mounted], 0
        stc
        ret

; --- names --------------------------------------------------------------

; get_path: copies the SDA's first file name into `path` and checks its
; drive. SI = the text after "X:". CF/AX on error.
get_path:
        push ds
        lds si, [sda]
        add si, SDA_FN1
        call copy_path
        pop ds
        jc bad_path
        mov si, path + 2
        ret

; copy_path: the name at DS:SI into `path` in capitals, at most 127
; characters and its NUL; CF set for a longer one. ES = CS after.
copy_path:
        push cs
        pop es
        mov di, path
        mov cx, 128
.copy:
        lodsb
        cmp al, 'a'
        jb .upper
        cmp al, 'z'
        ja .upper
        sub al, 0x20
.upper:
        stosb
        test al, al                     ; (carry clear)
        jz .copied
        loop .copy
        stc
.copied:
        ret

bad_path:
        mov ax, ERR_NO_PATH
        stc
        ret

; parse_name: the path component at DS:SI into the 11-character FCB form
; at `want`; SI moves to the '\' or NUL after it. With AL = 1 wildcards
; are allowed. CF set (AX = ERR_NO_PATH) for an empty name, ".", "..", a
; part longer than 8.3 or a character no DOS name holds.
parse_name:
        mov [wild], al
        push ds
        pop es
        mov di, want
        mov cx, 11
        push ax
        mov al, ' '
        rep stosb
        pop ax
        mov di, want
        mov cx, 8                       ; room in this part
        xor dx, dx                      ; characters taken
        xor bl, bl                      ; 1 in the extension
.char:
        lodsb
        cmp al, 0
        je .end
        cmp al, '\'
        je .end
        cmp al, '.'
        je .dot
        cmp al, '*'
        je .star
        cmp al, '?'
        je .query
        cmp al, ' '
        jbe bad_path
        push di
        mov di, bad_chars
        push cx
        mov cx, bad_chars_len
        push es
        push ds
        pop es
        repne scasb
        pop es
        pop cx
        pop di
        je bad_path
.put:
        jcxz bad_path                   ; longer than ISO 9660's 8.3
        stosb
        dec cx
        inc dx
        jmp .char
.query:
        cmp byte [wild], 0
        je bad_path
        jmp .put
.star:
        cmp byte [wild], 0
        je bad_path
        mov al, '?'
        rep stosb
        inc dx
        jmp .char
.dot:
        test dx, dx                     ; "." or ".." or ".EXT"
        jz bad_path
        test bl, bl                     ; a second dot
        jnz bad_path
        inc bl
        mov di, want + 8
        mov cx, 3
        jmp .char
.end:
        dec si
        test dx, dx
        jz bad_path
        clc
        ret

bad_chars:      db '"/[]:|<>+=;,'
bad_chars_len   equ $ - bad_chars

; record_name: the name of the directory record at DS:SI as 11 FCB
; characters at `name` ("." and ".." for the special records; a version
; suffix dropped; parts longer than 8.3 cut).
record_name:
        push si
        push cx
        push ds
        pop es
        mov di, name
        mov cx, 11
        mov al, ' '
        rep stosb
        movzx cx, byte [si+32]
        add si, 33
        mov di, name
        cmp cx, 1
        jne .plain
        cmp byte [si], 1
        ja .plain
        mov byte [di], '.'
        jb .done
        mov byte [di+1], '.'
        jmp .done
.plain:
        mov dx, 8                       ; room in this part
.char:
        jcxz .done
        lodsb
        dec cx
        cmp al, ';'
        je .done
        cmp al, '.'
        je .dot
        cmp al, 'a'
        jb .upper
        cmp al, 'z'
        ja .upper
        sub al, 0x20
.upper:
        cmp al, ' '
        ja .keep
        mov al, '_'
.keep:
        test dx, dx
        jz .char
        stosb
        dec dx
        jmp .char
.dot:
        mov di, name + 8
        mov dx, 3
        jmp .char
.done:
        pop cx
        pop si
        ret

; --- directories --------------------------------------------------------

; dir_next: the next record of the directory scan (scan_lba, scan_size,
; scan_off). CF clear: SI = the record in the cache, `name` its name,
; rec_lba and rec_off where it is on the disc.
; CF set: AX = 0 at the end, else a DOS error (the disc could not be read,
; or Ctrl+C or Ctrl+Break stopped the scan: no more files).
; A damaged record is never used: one whose length leaves its sector (or is
; too short to hold its fields) ends the records of that sector, one whose
; name leaves the record is passed over.
dir_next:
        mov eax, [scan_off]
        cmp eax, [scan_size]
        jae .end
        test ax, 0x7FF                  ; a sector begins: a chance to stop
        jnz .read
        call check_break
        jc .error
.read:
        ; the sectors left of the directory, at most the cache's run
        mov ecx, [scan_size]
        add ecx, 0x7FF                  ; (at most DIR_LIMIT: no overflow)
        shr ecx, 11
        mov eax, [scan_off]
        shr eax, 11
        sub ecx, eax
        cmp ecx, RUN
        jbe .run
        mov cl, RUN
.run:
        add eax, [scan_lba]
        mov [rec_lba], eax
        call read_run
        jc .error
        mov bx, [scan_off]
        and bx, 0x7FF
        mov [rec_off], bx
        add si, bx
        movzx ecx, byte [si]
        cmp cx, 34                      ; zero pads the end of a sector
        jb .next_sector
        mov ax, bx
        add ax, cx
        cmp ax, 0x800                   ; past its sector
        ja .next_sector
        add [scan_off], ecx
        movzx ax, byte [si+32]
        test ax, ax
        jz dir_next
        add ax, 33
        cmp ax, cx                      ; name past its record
        ja dir_next
        test byte [si+25], 0x04         ; associated file: not a DOS file
        jnz dir_next
        mov [rec_ptr], si
        call record_name
        clc
        ret
.next_sector:
        mov eax, [scan_off]
        or eax, 0x7FF
        inc eax
        mov [scan_off], eax
        jmp dir_next
.error:
        stc
        ret
.end:
        xor ax, ax
        stc
        ret

; start_scan: the scan of the directory whose extent is EAX, size ECX. The
; size a record claims is bounded by the volume's end and by DIR_LIMIT, so
; that a damaged or hostile disc never makes a search read for minutes.
start_scan:
        mov [scan_lba], eax
        mov dword [scan_off], 0
        mov edx, [volume_size]
        sub edx, eax
        jae .room
        xor edx, edx
.room:
        cmp edx, DIR_LIMIT >> 11
        jbe .sectors
        mov edx, DIR_LIMIT >> 11
.sectors:
        shl edx, 11
        cmp ecx, edx
        jbe .size
        mov ecx, edx
.size:
        mov [scan_size], ecx
        ret

; dir_entry: the next entry of the scan, as dir_next, with `found` filled
; in (found_rec_lba and found_rec_off: its first record). A file recorded
; in several sections (the multi-extent flag on all but the last) is one
; entry of their summed size. found_bad is set for a file that cannot be
; read whole: its data leaves the volume, or its sections do not follow
; one another on the disc (or their sizes overflow).
dir_entry:
        call dir_next
        jc .out
        call record_info
        mov eax, [rec_lba]
        mov [found_rec_lba], eax
        mov ax, [rec_off]
        mov [found_rec_off], ax
        mov byte [found_bad], 0
        push ds
        pop es
        mov si, name
        mov di, name_kept
        mov cx, 11
        rep movsb
        mov si, [rec_ptr]
        mov eax, [si+2]
.section:
        ; SI = the section just taken, EAX its extent
        test byte [si+25], 0x80
        jz .whole
        mov ecx, [si+10]
        test cx, 0x7FF                  ; a section that ends within a sector
        jz .joins
        mov byte [found_bad], 1
.joins:
        shr ecx, 11
        add eax, ecx
        mov [section_next], eax
        mov eax, [scan_off]
        mov [scan_kept], eax
        call dir_next
        jc .last_missing
        push ds
        pop es
        mov si, name
        mov di, name_kept
        mov cx, 11
        repe cmpsb
        jne .not_a_section
        mov si, [rec_ptr]
        mov eax, [si+2]
        cmp eax, [section_next]
        je .follows
        mov byte [found_bad], 1
.follows:
        mov ecx, [si+10]
        add [found_size], ecx
        jnc .section
        mov byte [found_bad], 1
        jmp .section
.last_missing:
        test ax, ax
        jnz .error
.not_a_section:
        ; the record after it belongs to another entry: it is read again
        mov eax, [scan_kept]
        mov [scan_off], eax
        mov byte [found_bad], 1
.whole:
        push ds
        pop es
        mov si, name_kept
        mov di, name
        mov cx, 11
        rep movsb
        test byte [found_attr], 0x10
        jnz .done
        ; the file's sectors: all of them before the volume's end
        mov ecx, [found_size]
        jecxz .done                     ; an empty file reads nothing
        mov edx, ecx
        shr edx, 11
        test cx, 0x7FF
        jz .sectors
        inc edx
.sectors:
        mov eax, [volume_size]
        sub eax, [found_lba]
        jb .past
        cmp edx, eax
        jbe .done
.past:
        mov byte [found_bad], 1
.done:
        clc
.out:
        ret
.error:
        stc
        ret

; match: CF clear when `name` fits the template `want` ('?' any).
match:
        push si
        push di
        push cx
        mov si, want
        mov di, name
        mov cx, 11
.next:
        lodsb
        cmp al, '?'
        je .same
        cmp al, [di]
        jne .differs
.same:
        inc di
        loop .next
        clc
        jmp .out
.differs:
        stc
.out:
        pop cx
        pop di
        pop si
        ret

; record_info: the record at SI into `found` (extent, size, attributes,
; DOS time and date).
record_info:
        mov eax, [si+2]
        mov [found_lba], eax
        mov eax, [si+10]
        mov [found_size], eax
        mov al, 0x01                    ; read-only
        test byte [si+25], 0x02
        jz .file
        mov al, 0x10                    ; (DOS is told size 0)
.file:
        test byte [si+25], 0x01
        jz .shown
        or al, 0x02
.shown:
        mov [found_attr], al
        ; date: years since 1900, month, day; time: hour, minute, second
        movzx ax, byte [si+18]
        sub ax, 80
        jnc .year
        xor ax, ax
.year:
        shl ax, 9
        movzx dx, byte [si+19]
        and dx, 0x0F
        shl dx, 5
        or ax, dx
        mov dl, [si+20]
        and dx, 0x1F
        or ax, dx
        mov [found_date], ax
        movzx ax, byte [si+21]
        shl ax, 11
        movzx dx, byte [si+22]
        and dx, 0x3F
        shl dx, 5
        or ax, dx
        movzx dx, byte [si+23]
        shr dx, 1
        and dx, 0x1F
        or ax, dx
        mov [found_time], ax
        ret

; resolve: walks the path at DS:SI (after "X:") from the root. CF clear:
; `found` describes the last component (the root itself: a folder). CF
; set: AX = DOS error. With `last_wild` set the last component is not
; looked up: SI is left on it and the folder before it is in `found`.
resolve:
        push si
        call mount
        pop si
        jc .out
        mov eax, [root_lba]
        mov [found_lba], eax
        mov eax, [root_size]
        mov [found_size], eax
        mov byte [found_attr], 0x10
        mov word [found_date], 0
        mov word [found_time], 0
        mov byte [found_bad], 0
        mov dword [found_rec_lba], 16   ; the root's record is in the
        mov word [found_rec_off], 156   ; primary volume descriptor
.component:
        cmp byte [si], '\'
        jne .at_name
        inc si
.at_name:
        cmp byte [si], 0
        je .done
        test byte [found_attr], 0x10    ; only folders have components
        jz bad_path
        ; is this the last component?
        push si
.find_end:
        lodsb
        test al, al
        jz .last
        cmp al, '\'
        jne .find_end
        pop si
        xor al, al
        call parse_name
        jc .out
        jmp .look
.last:
        pop si
        cmp byte [last_wild], 0
        jne .done
        xor al, al
        call parse_name
        jc .out
.look:
        push si
        mov eax, [found_lba]
        mov ecx, [found_size]
        call start_scan
.scan:
        call dir_entry
        jc .missing
        cmp byte [name], '.'            ; "." and ".." are never looked up
        je .scan
        call match
        jc .scan
        pop si
        jmp .component
.missing:
        pop si
        test ax, ax
        jnz .out_err
        mov ax, ERR_NO_PATH
        cmp byte [si], 0
        jne .out_err
        mov ax, ERR_NOT_FOUND
.out_err:
        stc
        ret
.done:
        clc
.out:
        ret

; resolve_fn1: get_path and resolve of the SDA's first name.
resolve_fn1:
        mov byte [last_wild], 0
        call get_path
        jc .out
        call resolve
.out:
        ret

; --- redirector functions ---------------------------------------------------

r_chdir:
        call resolve_fn1
        jc .out
        test byte [found_attr], 0x10
        jz bad_path
        ; DOS keeps the current folder in the drive's CDS (67 bytes)
        mov di, path
        push ds
        pop es
        mov cx, 67
        xor al, al
        repne scasb
        jne bad_path
        mov si, path
        les di, [cds]
        mov cx, 67
        rep movsb
        clc
.out:
        ret

r_getattr:
        call resolve_fn1
        jc .out
        movzx ax, byte [found_attr]
        mov [bp+F_AX], ax
        call dos_size
        mov [bp+F_DI], ax
        shr eax, 16
        mov [bp+F_BX], ax
        mov ax, [found_time]
        mov [bp+F_CX], ax
        mov ax, [found_date]
        mov [bp+F_DX], ax
        clc
.out:
        ret

r_space:
        call mount
        jc .out
        mov word [bp+F_AX], 1           ; a sector a cluster
        mov eax, [volume_size]
        cmp eax, 0xFFFF
        jbe .size
        mov ax, 0xFFFF
.size:
        mov [bp+F_BX], ax
        mov word [bp+F_CX], 2048
        mov word [bp+F_DX], 0
        clc
.out:
        ret

r_ext_open:
        les di, [sda]
        mov al, [es:di+SDA_EXT_ACTION]
        and al, 0x0F
        cmp al, 1                       ; open an existing file, nothing else
        jne r_denied
        call r_open
        jc .out
        mov word [bp+F_CX], 1           ; opened
.out:
        ret

; OPEN: fills the caller's SFT (ES:DI in the frame); the file's extent
; goes where a disk file keeps its directory sector.
r_open:
        call resolve_fn1
        jc .out
        test byte [found_attr], 0x10
        jnz r_denied
        ; a file the disc cannot give whole is refused: it is there (so not
        ; "not found"), but no byte of it may be trusted to read
        cmp byte [found_bad], 0
        jne r_denied
        mov di, [bp+F_DI]
        mov es, [bp+F_ES]
        mov al, [found_attr]
        mov [es:di+4], al
        movzx ax, byte [drive]
        or ax, 0x8040                   ; remote, not written
        mov [es:di+5], ax
        xor eax, eax
        mov [es:di+7], eax
        mov [es:di+0x0B], ax
        mov [es:di+0x15], eax           ; position
        mov [es:di+0x19], ax
        mov [es:di+0x1F], al
        mov ax, [found_time]
        mov [es:di+0x0D], ax
        mov ax, [found_date]
        mov [es:di+0x0F], ax
        mov eax, [found_size]
        mov [es:di+0x11], eax
        mov eax, [found_lba]
        mov [es:di+0x1B], eax
        mov si, want
        add di, 0x20
        mov cx, 11
        rep movsb
        clc
.out:
        ret

; CLOSE: the handle count is ours to drop for a remote file.
r_close:
        mov di, [bp+F_DI]
        mov es, [bp+F_ES]
        cmp word [es:di], 0
        je .done
        dec word [es:di]
.done:
        clc
        ret

r_seek_end:
        mov di, [bp+F_DI]
        mov es, [bp+F_ES]
        mov ax, [bp+F_CX]
        shl eax, 16
        mov ax, [bp+F_DX]
        add eax, [es:di+0x11]
        jns .set
        xor eax, eax
.set:
        mov [es:di+0x15], eax
        mov [bp+F_AX], ax
        shr eax, 16
        mov [bp+F_DX], ax
        clc
        ret

; READ: CX bytes at the SFT's position into the DTA. Whole sectors go
; straight to the caller's buffer; the ends pass through the cache.
r_read:
        mov di, [bp+F_DI]
        mov es, [bp+F_ES]
        mov eax, [es:di+0x11]
        sub eax, [es:di+0x15]
        jbe .none
        movzx ecx, word [bp+F_CX]
        cmp eax, ecx
        jae .count
        mov ecx, eax
.count:
        mov [left], ecx
        mov [done], ecx
        mov eax, [es:di+0x15]
        mov [pos], eax
        mov eax, [es:di+0x1B]
        mov [file_lba], eax
        ; the DTA as a linear address
        push es
        les di, [sda]
        les di, [es:di+SDA_DTA]
        movzx eax, di
        mov di, es
        movzx edi, di
        shl edi, 4
        add eax, edi
        mov [dest], eax
        pop es
.loop:
        mov ecx, [left]
        test ecx, ecx
        jz .finished
        mov eax, [pos]
        mov ebx, eax
        and bx, 0x7FF
        jnz .partial
        cmp ecx, 2048
        jb .partial
        ; whole sectors straight to the caller
        shr ecx, 11
        cmp ecx, 31
        jbe .direct
        mov ecx, 31
.direct:
        shr eax, 11
        add eax, [file_lba]
        mov edx, [dest]
        mov edi, edx
        and di, 0x0F
        shr edx, 4
        push cx
        call read_sectors
        pop cx
        jc .error
        movzx ecx, cx
        shl ecx, 11
        jmp .advance
.partial:
        shr eax, 11
        add eax, [file_lba]
        call read_sector
        jc .error
        add si, bx
        mov ecx, 2048
        sub cx, bx
        cmp ecx, [left]
        jbe .copy
        mov ecx, [left]
.copy:
        mov edx, [dest]
        mov edi, edx
        and di, 0x0F
        shr edx, 4
        mov es, dx
        push cx
        rep movsb
        pop cx
.advance:
        add [pos], ecx
        add [dest], ecx
        sub [left], ecx
        jmp .loop
.finished:
        mov di, [bp+F_DI]
        mov es, [bp+F_ES]
        mov eax, [done]
        add [es:di+0x15], eax
        mov [bp+F_CX], ax
        clc
        ret
.none:
        mov word [bp+F_CX], 0
        clc
        ret
.error:
        stc
        ret

; FIND FIRST: the search record (21 bytes) goes to the DTA: drive with bit
; 7, the template, the attributes, then the folder's extent and the
; offset of the next record in it. The entry found goes to the SDA.
r_findfirst:
        call get_path
        jc .out
        mov byte [last_wild], 1
        call resolve
        jc .out
        test byte [found_attr], 0x10
        jz bad_path
        mov al, 1
        call parse_name
        jc .out
        les di, [sda]
        mov al, [es:di+SDA_ATTR]
        les di, [es:di+SDA_DTA]
        mov [es:di+0x0C], al
        mov al, [drive]
        or al, 0x80
        mov [es:di], al
        mov si, want
        push di
        inc di
        mov cx, 11
        rep movsb
        pop di
        mov eax, [found_lba]
        mov [es:di+0x0D], eax
        xor eax, eax
        mov [es:di+0x11], eax
        cmp byte [es:di+0x0C], 0x08     ; the volume label alone
        jne .files
        mov dword [es:di+0x11], 0xFFFFFFFF
        mov si, vol_label
        mov di, name
        push ds
        pop es
        mov cx, 11
        rep movsb
        mov byte [found_attr], 0x08
        xor eax, eax
        mov [found_size], eax
        mov [found_time], eax
        call put_found
        clc
.out:
        ret
.files:
        call find_in
        jnc .out
        cmp ax, ERR_NO_MORE
        jne .fail
        mov ax, ERR_NOT_FOUND
.fail:
        stc
        ret

r_findnext:
        mov di, [bp+F_DI]
        mov es, [bp+F_ES]
        cmp dword [es:di+0x11], 0xFFFFFFFF
        je .no_more
        call mount
        jc .out
        mov si, di
        inc si
        mov di, want
        push ds
        push es
        pop ds
        pop es
        mov cx, 11
        rep movsb
        push es
        pop ds
        mov di, [bp+F_DI]
        mov es, [bp+F_ES]
        call find_in
.out:
        ret
.no_more:
        mov ax, ERR_NO_MORE
        stc
        ret

; find_in: continues the search of the record at ES:DI; CF/AX on error.
find_in:
        push es
        push di
        ; a folder whose extent lies past the volume has nothing in it
        mov eax, [es:di+0x0D]
        cmp eax, [volume_size]
        jae .ended_empty
        ; the folder's size is in its own "." record
        call read_sector
        jc .error
        cmp byte [si], 34
        jb .damaged
        mov ecx, [si+10]
        mov eax, [es:di+0x0D]
        call start_scan
        mov eax, [es:di+0x11]
        mov [scan_off], eax
        mov eax, [root_lba]
        cmp eax, [scan_lba]
        sete [in_root]
.next:
        call dir_entry
        jc .ended
        cmp byte [name], '.'
        jne .named
        cmp byte [in_root], 0           ; the root has no "." or ".."
        jne .next
.named:
        call match
        jc .next
        ; attributes: hidden files and folders only when asked for
        pop di
        pop es
        push es
        push di
        mov al, [found_attr]
        and al, 0x16
        mov ah, [es:di+0x0C]
        not ah
        test al, ah
        jnz .next
        mov eax, [scan_off]
        mov [es:di+0x11], eax
        call put_found
        pop di
        pop es
        clc
        ret
.ended:
        test ax, ax
        jnz .error
.ended_empty:
        mov ax, ERR_NO_MORE
        jmp .error
.damaged:
        mov ax, 0x1F
.error:
        pop di
        pop es
        stc
        ret

; put_found: `name` and `found` as the directory entry in the SDA.
put_found:
        push es
        push di
        les di, [sda]
        add di, SDA_FOUND
        mov si, name
        mov cx, 11
        rep movsb
        mov al, [found_attr]
        stosb
        xor ax, ax
        mov cx, 5
        rep stosw
        mov ax, [found_time]
        stosw
        mov ax, [found_date]
        stosw
        xor ax, ax
        stosw
        call dos_size
        stosd
        pop di
        pop es
        ret

; dos_size: EAX = the size DOS is told of `found` (none for a folder).
dos_size:
        xor eax, eax
        test byte [found_attr], 0x10
        jnz .folder
        mov eax, [found_size]
.folder:
        ret

; --- the CD-ROM programming interface (INT 2Fh AX=15xxh) ----------------

cd_api:
        cmp al, 0x10
        ja chain
        call frame_in
        mov bl, [bp+F_AX]
        xor bh, bh
        shl bx, 1
        call [api_table + bx]
        jmp frame_out

api_table:
        dw a_count, a_devices, a_pvd_file, a_pvd_file, a_pvd_file, a_vtoc, a_ok, a_ok
        dw a_absread, a_abswrite, a_ok, a_check, a_version, a_letters, a_prefer, a_direntry
        dw a_request

a_ok:
        clc
        ret

a_count:
        mov word [bp+F_BX], 1
        movzx ax, byte [drive]
        mov [bp+F_CX], ax
        clc
        ret

a_devices:
        mov di, [bp+F_BX]
        mov es, [bp+F_ES]
        mov byte [es:di], 0
        mov eax, [driver]
        mov [es:di+1], eax
        clc
        ret

; check_drive: CF and AX = 15 (invalid drive) unless CX names ours.
check_drive:
        mov al, [drive]
        cmp [bp+F_CX], al
        jne .bad
        cmp byte [bp+F_CX+1], 0
        jne .bad
        clc
        ret
.bad:
        mov ax, 15
        stc
        ret

; Copyright, abstract and bibliographic file names of the volume.
a_pvd_file:
        call check_drive
        jc .out
        call mount
        jc .out
        mov eax, 16
        call read_sector
        jc .out
        mov al, [bp+F_AX]
        sub al, 2
        mov ah, 37
        mul ah
        add ax, 702
        add si, ax
        mov di, [bp+F_BX]
        mov es, [bp+F_ES]
        mov cx, 37
        rep movsb
        mov byte [es:di], 0
        clc
.out:
        ret

; READ VTOC: descriptor DX into ES:BX; AX = its type (1 primary, FFh the
; terminator, 0 another).
a_vtoc:
        call check_drive
        jc .out
        movzx eax, word [bp+F_DX]
        add eax, 16
        mov cx, 1
        mov di, [bp+F_BX]
        mov dx, [bp+F_ES]
        call read_sectors
        jc .out
        mov di, [bp+F_BX]
        mov es, [bp+F_ES]
        mov al, [es:di]
        xor ah, ah
        cmp al, 1
        je .type
        cmp al, 0xFF
        je .type
        xor al, al
.type:
        mov [bp+F_AX], ax
        clc
.out:
        ret

a_absread:
        call check_drive
        jc .out
        mov ax, [bp+F_SI]
        shl eax, 16
        mov ax, [bp+F_DI]
        mov cx, [bp+F_DX]
        mov di, [bp+F_BX]
        mov dx, [bp+F_ES]
        call read_sectors
.out:
        ret

a_abswrite:
        mov ax, ERR_DENIED
        stc
        ret

a_check:
        mov word [bp+F_BX], 0xADAD
        mov ax, 0x5AD8
        mov cl, [drive]
        cmp [bp+F_CX], cl
        je .ours
        xor ax, ax
.ours:
        mov [bp+F_AX], ax
        clc
        ret

a_version:
        mov word [bp+F_BX], 0x0217      ; 2.23
        clc
        ret

a_letters:
        mov di, [bp+F_BX]
        mov es, [bp+F_ES]
        mov al, [drive]
        mov [es:di], al
        clc
        ret

; Volume descriptor preference: only the primary one is read.
a_prefer:
        cmp word [bp+F_BX], 0
        jne .set
        mov word [bp+F_DX], 0x0100
.set:
        clc
        ret

; GET DIRECTORY ENTRY: the ISO 9660 record of the path at ES:BX (with or
; without its drive letter) copied as it is on the disc into SI:DI; the
; root's comes from the volume descriptor. AX = 1 (ISO 9660). The copy flag
; in CH changes nothing: an ISO record already has the layout it asks for.
a_direntry:
        call check_drive
        jc .out
        push ds
        mov si, [bp+F_BX]
        mov ds, [bp+F_ES]
        call copy_path
        pop ds
        jc bad_path
        mov si, path
        cmp byte [si+1], ':'
        jne .walk
        add si, 2
.walk:
        mov byte [last_wild], 0
        call resolve
        jc .out
        mov eax, [found_rec_lba]
        call read_sector
        jc .out
        add si, [found_rec_off]
        movzx cx, byte [si]
        mov di, [bp+F_DI]
        mov es, [bp+F_SI]
        rep movsb
        mov word [bp+F_AX], 1
        clc
.out:
        ret

; SEND DEVICE REQUEST: the caller's request header goes to the driver.
a_request:
        call check_drive
        jc .out
        mov bx, [bp+F_BX]
        mov es, [bp+F_ES]
        mov byte [es:bx+1], 0
        call far [strategy]
        call far [interrupt]
        clc
.out:
        ret

resident_code_end:

; --- data that needs no initial value (over the installer) ----------------
        absolute resident_code_end

req:            resb 32
ctl:            resb 16
path:           resb 128
want:           resb 11
name:           resb 11
wild:           resb 1
last_wild:      resb 1
in_root:        resb 1
found_attr:     resb 1
found_lba:      resd 1
found_size:     resd 1
found_time:     resw 1
found_date:     resw 1
found_bad:      resb 1                  ; a file the disc cannot give whole
found_rec_lba:  resd 1                  ; where its (first) record is
found_rec_off:  resw 1
rec_lba:        resd 1                  ; dir_next's record: its sector,
rec_off:        resw 1                  ; its offset there
rec_ptr:        resw 1                  ; and where it is in the cache
name_kept:      resb 11
scan_kept:      resd 1
section_next:   resd 1
read_error:     resw 1
scan_lba:       resd 1
scan_size:      resd 1
scan_off:       resd 1
left:           resd 1
done:           resd 1
pos:            resd 1
dest:           resd 1
file_lba:       resd 1
cache:          resb 2048 * RUN
                resb 512
stack_top:
resident_end:
        section .text

; --- installer ---------------------------------------------------------------

install:
        ; the command line
        mov si, 0x81
.arg:
        lodsb
        cmp al, 0x0D
        je .args_done
        cmp al, '/'
        jne .arg
        lodsb
        and al, 0xDF
        cmp al, 'Q'
        je .quiet
        cmp al, 'L'
        je .letter
        cmp al, 'D'
        jne .arg
        cmp byte [si], ':'
        jne .arg
        inc si
        mov di, device
        call device_name
        mov byte [have_device], 1
        jmp .arg
.quiet:
        mov byte [quiet], 1
        jmp .arg
.letter:
        cmp byte [si], ':'
        jne .arg
        inc si
        lodsb
        and al, 0xDF
        sub al, 'A'
        cmp al, 26
        jae .arg
        mov [want_letter], al
        jmp .arg
.args_done:
        mov dx, msg_usage
        cmp byte [have_device], 0
        je fail

        mov ah, 0x30
        int 0x21
        mov dx, msg_dos
        cmp al, 4
        jb fail

        mov ax, 0x1500                  ; another extension already?
        xor bx, bx
        int 0x2F
        mov dx, msg_twice
        test bx, bx
        jnz fail

        ; the driver in DOS's device chain
        mov ah, 0x52
        int 0x21
        mov [lol], bx
        mov [lol+2], es
        lea di, [bx+0x22]               ; the NUL device heads the chain
.device:
        push di
        add di, 0x0A
        mov si, device
        mov cx, 8
        repe cmpsb
        pop di
        je .found
        les di, [es:di]
        cmp di, 0xFFFF
        jne .device
        ; No CD-ROM driver is no error: the built-in start-up files run us
        ; on every machine, with a drive or without (a shell's LH reports
        ; any other exit code as an error).
        mov dx, msg_no_device
        mov al, 0
        jmp quit
.found:
        mov [driver], di
        mov [driver+2], es
        mov ax, [es:di+6]
        mov [strategy], ax
        mov [strategy+2], es
        mov ax, [es:di+8]
        mov [interrupt], ax
        mov [interrupt+2], es

        ; the drive letter: the one asked for, else the first free from D:
        les bx, [lol]
        mov dl, [es:bx+0x21]            ; LASTDRIVE
        les di, [es:bx+0x16]            ; the CDS array
        mov al, [want_letter]
        cmp al, 0xFF
        je .first_free
        cmp al, dl
        jae .no_letter
        call cds_entry
        test word [es:di+0x43], 0xC000
        jnz .no_letter
        jmp .letter_ok
.first_free:
        mov al, 3
.try:
        cmp al, dl
        jae .no_letter
        push di
        call cds_entry
        test word [es:di+0x43], 0xC000
        pop bx
        jz .letter_ok
        mov di, bx
        inc al
        jmp .try
.no_letter:
        mov dx, msg_no_letter
        jmp fail
.letter_ok:
        mov [drive], al
        mov [cds], di
        mov [cds+2], es
        ; a network drive whose root is "X:\"
        add al, 'A'
        mov [es:di], al
        mov byte [es:di+1], ':'
        mov byte [es:di+2], '\'
        mov byte [es:di+3], 0
        mov word [es:di+0x43], 0xC080   ; network, physical
        xor eax, eax
        mov [es:di+0x45], eax
        mov word [es:di+0x49], 0xFFFF
        mov [es:di+0x4B], eax
        mov word [es:di+0x4F], 2
        ; the driver learns its letter (1 = A:)
        les di, [driver]
        mov al, [drive]
        inc al
        mov [es:di+0x14], al

        mov ax, 0x5D06                  ; the swappable data area
        push ds
        int 0x21
        mov [cs:sda], si
        mov [cs:sda+2], ds
        pop ds

        HOOK_VECTOR 0x2F, old_2f, int_2f
        HOOK_VECTOR 0x1B, old_1b, int_1b

        cmp byte [quiet], 0
        jne .stay
        mov al, [drive]
        add al, 'A'
        mov [msg_drive_letter], al
        mov dx, msg_drive
        call print
        mov ah, 0x40
        mov bx, 1
        mov cx, 8
        mov dx, device
        int 0x21
        mov dx, msg_crlf
        call print
.stay:
        STAY_RESIDENT PARAGRAPHS(resident_end)

; cds_entry: ES:DI = the CDS entry of drive AL (ES:DI the array on entry).
cds_entry:
        push ax
        mov ah, 0x58                    ; an entry's size since DOS 4
        mul ah
        add di, ax
        pop ax
        ret

fail:   mov al, 1
        jmp quit

        PRINT_ROUTINES
        DEVICE_NAME

lol:            dd 0
device:         db "        "
have_device:    db 0
quiet:          db 0
want_letter:    db 0xFF
msg_usage:      db "KRVCDX: usage: KRVCDX /D:device [/L:letter] [/Q]", 13, 10, "$"
msg_dos:        db "KRVCDX: needs DOS 4 or later", 13, 10, "$"
msg_twice:      db "KRVCDX: a CD-ROM extension is already loaded", 13, 10, "$"
msg_no_device:  db "KRVCDX: the CD-ROM driver is not loaded", 13, 10, "$"
msg_no_letter:  db "KRVCDX: no free drive letter (LASTDRIVE)", 13, 10, "$"
msg_drive:      db "KRVCDX: drive "
msg_drive_letter: db "D: = $"
msg_crlf:       db 13, 10, "$"
