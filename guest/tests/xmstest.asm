; output: XMSTEST.COM
; Drives the XMS driver the way DOS programs do and prints one line per
; answer, "XMS <name> <hex>", for the host to compare: version, free memory
; (16- and 32-bit), an 8 MB block filled with 1 MB through moves and read
; back, a block-to-block move of 1 MB, lock and unlock, handle information,
; growing a block with its contents kept, the error codes of wrong calls,
; the A20 gate and whether DOS runs in the high memory area.
; With "K" on its command line (a boot where DOS takes neither the HMA nor
; the upper memory) it checks the A20 gate alone, its own wrap test beside
; the driver's, and the upper memory functions 10h-12h instead; with "P"
; (the same boot, the driver without /KBC) the gate through port 92h alone,
; the keyboard controller's gate left shut.
        bits 16
        cpu 386
        org 0x100

BUF_WORDS       equ 0x4000              ; 32 KB moved per call
CHUNKS          equ 32                  ; 1 MB

start:  mov ax, 0x4300
        int 0x2F
        movzx eax, al
        mov si, n_present
        call show
        cmp al, 0x80
        jne done
        mov ax, 0x4310
        int 0x2F
        mov [xms], bx
        mov [xms+2], es
        push cs
        pop es
        mov si, 0x81
.blank: lodsb
        cmp al, ' '
        je .blank
        and al, 0xDF
        cmp al, 'K'
        je gate_and_upper
        cmp al, 'P'
        je fast_gate

        mov ah, 0x00
        call far [xms]
        movzx eax, ax
        mov si, n_version
        call show
        movzx eax, dx
        mov si, n_hma
        call show

        mov ah, 0x08
        call far [xms]
        movzx eax, ax
        mov [free16], eax
        mov si, n_free_nonzero
        call nonzero

        mov ah, 0x88
        call far [xms]
        mov [free32], eax
        mov si, n_free32_nonzero
        call nonzero
        movzx eax, bl
        mov si, n_free32_error
        call show
        ; The 16-bit answer is the 32-bit one capped at 65535 KB.
        mov eax, [free32]
        cmp eax, 0xFFFF
        jbe .cap
        mov eax, 0xFFFF
.cap:   cmp eax, [free16]
        sete al
        movzx eax, al
        mov si, n_free_agree
        call show

        mov ah, 0x09                    ; 8 MB
        mov dx, 8192
        call far [xms]
        movzx eax, ax
        mov si, n_alloc
        call show
        mov [handle], dx

        ; 1 MB in: 32 pieces of 32 KB, each with its own pattern.
        xor bp, bp
.fill:  call pattern
        mov word [mv_src], 0
        mov word [mv_src+2], buffer
        mov [mv_src+4], cs
        mov ax, [handle]
        mov [mv_dst], ax
        mov eax, ebp
        shl eax, 15
        mov [mv_dst+2], eax
        call move
        jc .bad
        inc bp
        cmp bp, CHUNKS
        jb .fill
        ; The whole megabyte to 4 MB further in the block, in one call.
        mov dword [mv_len], CHUNKS << 15
        mov ax, [handle]
        mov [mv_src], ax
        mov dword [mv_src+2], 0
        mov [mv_dst], ax
        mov dword [mv_dst+2], 0x400000
        mov ah, 0x0B
        mov si, mv_len
        call far [xms]
        dec ax
        jnz .bad
        ; Back out from there, compared piece by piece.
        mov eax, 0x400000
        call verify
        jmp .moved
.bad:   xor eax, eax
.moved: mov si, n_move_1mb
        call show

        ; The megabyte 4 KB further up: source and destination overlap, so
        ; the driver has to copy from the top down.
        mov ax, [handle]
        mov [mv_src], ax
        mov dword [mv_src+2], 0x400000
        mov [mv_dst], ax
        mov dword [mv_dst+2], 0x401000
        mov dword [mv_len], CHUNKS << 15
        mov ah, 0x0B
        mov si, mv_len
        call far [xms]
        movzx eax, ax
        dec ax
        jnz .over
        mov eax, 0x401000
        call verify
.over:  mov si, n_move_overlap
        call show
        ; Overlapping by an odd distance cannot be copied a word at a time.
        mov ax, [handle]
        mov [mv_src], ax
        mov dword [mv_src+2], 0x400000
        mov [mv_dst], ax
        mov dword [mv_dst+2], 0x400001
        mov dword [mv_len], 2
        mov si, n_move_odd_overlap
        call move_error

        ; Wrong moves: an odd length, a handle that is none, past the end.
        mov dword [mv_len], 3
        mov word [mv_src], 0
        mov dword [mv_src+2], 0
        mov ax, [handle]
        mov [mv_dst], ax
        mov dword [mv_dst+2], 0
        mov si, n_move_odd
        call move_error
        mov dword [mv_len], 2
        mov word [mv_src], 0x1234
        mov si, n_move_bad_handle
        call move_error
        mov word [mv_src], 0
        mov dword [mv_dst+2], 8192 * 1024
        mov si, n_move_past_end
        call move_error

        ; Lock and unlock.
        mov ah, 0x0C
        mov dx, [handle]
        call far [xms]
        movzx eax, ax
        mov si, n_lock
        call show
        shl edx, 16
        mov dx, bx
        cmp edx, 0x110000
        setae al
        movzx eax, al
        mov si, n_lock_above_hma
        call show
        mov ah, 0x0A                    ; freeing a locked block fails
        mov dx, [handle]
        call far [xms]
        movzx eax, bl
        mov si, n_free_locked
        call show
        mov ah, 0x0E
        mov dx, [handle]
        call far [xms]
        movzx eax, bh
        mov si, n_info_locks
        call show
        movzx eax, dx
        mov si, n_info_size
        call show
        mov ah, 0x0D
        mov dx, [handle]
        call far [xms]
        movzx eax, ax
        mov si, n_unlock
        call show
        mov ah, 0x0D
        mov dx, [handle]
        call far [xms]
        movzx eax, bl
        mov si, n_unlock_again
        call show

        ; A second block behind the first, so the first cannot grow in place.
        mov ah, 0x89
        mov edx, 1024
        call far [xms]
        movzx eax, ax
        mov si, n_alloc32
        call show
        mov [handle2], dx
        mov ah, 0x0F
        mov bx, 9000
        mov dx, [handle]
        call far [xms]
        movzx eax, ax
        mov si, n_realloc
        call show
        mov ah, 0x8E
        mov dx, [handle]
        call far [xms]
        mov eax, edx
        mov si, n_info32_size
        call show
        ; The grown block still holds the first piece at 4 MB + 4 KB.
        xor bp, bp
        mov ax, [handle]
        mov [mv_src], ax
        mov dword [mv_src+2], 0x401000
        mov word [mv_dst], 0
        mov word [mv_dst+2], buffer
        mov [mv_dst+4], cs
        call clear
        call move
        setnc al
        jc .kept
        call compare
        setnc al
.kept:  movzx eax, al
        mov si, n_realloc_kept
        call show

        mov ah, 0x0A
        mov dx, [handle]
        call far [xms]
        movzx eax, ax
        mov si, n_free
        call show
        mov ah, 0x0A
        mov dx, [handle]
        call far [xms]
        movzx eax, bl
        mov si, n_free_again
        call show
        mov ah, 0x0A
        mov dx, [handle2]
        call far [xms]
        mov ah, 0x88                    ; all free memory is back
        call far [xms]
        cmp eax, [free32]
        sete al
        movzx eax, al
        mov si, n_free_restored
        call show

        mov ah, 0x07
        call far [xms]
        movzx eax, ax
        mov si, n_a20
        call show
        mov ah, 0x01                    ; DOS holds the high memory area
        mov dx, 0xFFFF
        call far [xms]
        movzx eax, bl
        mov si, n_hma_taken
        call show
        mov ah, 0x99
        call far [xms]
        movzx eax, bl
        mov si, n_unknown
        call show
        mov ax, 0x3306
        int 0x21
        movzx eax, dh
        shr eax, 4
        and eax, 1
        mov si, n_dos_in_hma
        call show
        ; Upper memory: DOS links the blocks the driver gave it, and a
        ; high-only allocation lands above C800h.
        mov ax, 0x5800
        int 0x21
        mov [strategy], ax
        mov ax, 0x5802
        int 0x21
        mov [linked], al
        mov ax, 0x5803
        mov bx, 1
        int 0x21
        mov ax, 0x5801
        mov bx, 0x40                    ; high memory only, first fit
        int 0x21
        ; The largest free block of upper memory, whatever the drivers loaded
        ; high before us left of it.
        mov ah, 0x48
        mov bx, 0xFFFF
        int 0x21
        mov dx, 0
        test bx, bx
        jz .umb
        mov ah, 0x48
        int 0x21
        jc .umb
        cmp ax, 0xC800
        setae dl
        mov es, ax
        mov ah, 0x49
        int 0x21
.umb:   push dx
        mov ax, 0x5801
        mov bx, [strategy]
        int 0x21
        mov ax, 0x5803
        movzx bx, byte [linked]
        int 0x21
        pop dx
        movzx eax, dl
        mov si, n_umb
        call show
        ; The segment of the CD-ROM driver's device header (0 for none), from
        ; DOS's chain of devices after its NUL device.
        mov ah, 0x52
        int 0x21
        add bx, 0x22
        xor eax, eax
.dev:   cmp bx, 0xFFFF
        je .devend
        lea di, [bx+10]
        mov si, cd_name
        mov cx, 8
        push di
        repe cmpsb
        pop di
        je .found
        les bx, [es:bx]
        jmp .dev
.found: mov ax, es
.devend:
        push cs
        pop es
        mov si, n_cd_device
        call show
done:   mov si, n_end
        call print_str
        mov ax, 0x4C00
        int 0x21

; --- K: the A20 gate and the upper memory blocks ------------------------
gate_and_upper:
        in al, 0x92                     ; the firmware opened the gate here:
        and al, 0xFC                    ; shut it, as on a board without
        out 0x92, al                    ; port 92h (the reset bit stays 0)
        mov ah, 0x04                    ; closed, whatever the controller had
        call far [xms]
        call a20_state
        mov si, n_start_state
        call show
        mov ah, 0x03                    ; global enable
        call far [xms]
        movzx eax, ax
        mov si, n_gate_on
        call show
        call a20_state
        mov si, n_gate_on_state
        call show
        in al, 0x92                     ; the fast gate's own bit
        and eax, 0x02
        mov si, n_port92
        call show
        mov ah, 0x04                    ; global disable
        call far [xms]
        movzx eax, ax
        mov si, n_gate_off
        call show
        call a20_state
        mov si, n_gate_off_state
        call show

        mov ah, 0x10                    ; the largest block: refused, its size in DX
        mov dx, 0xFFFF
        call far [xms]
        movzx eax, bl
        mov si, n_umb_largest
        call show
        mov [umb_size], dx
        mov ah, 0x10
        call far [xms]
        movzx eax, ax
        mov si, n_umb_request
        call show
        mov [umb_seg], bx
        cmp ax, 1
        jne done
        cmp dx, [umb_size]
        sete al
        movzx eax, al
        mov si, n_umb_size
        call show
        mov ah, 0x12                    ; half of it
        mov bx, [umb_size]
        shr bx, 1
        mov dx, [umb_seg]
        call far [xms]
        movzx eax, ax
        mov si, n_umb_shrink
        call show
        mov ah, 0x12                    ; back to all of it
        mov bx, [umb_size]
        mov dx, [umb_seg]
        call far [xms]
        movzx eax, ax
        mov si, n_umb_grow
        call show
        mov ah, 0x12                    ; past its room
        mov bx, [umb_size]
        inc bx
        mov dx, [umb_seg]
        call far [xms]
        shl eax, 8
        mov al, bl
        movzx eax, ax
        mov si, n_umb_grow_past
        call show
        cmp dx, [umb_size]
        sete al
        movzx eax, al
        mov si, n_umb_room
        call show
        mov ah, 0x11
        mov dx, [umb_seg]
        call far [xms]
        movzx eax, ax
        mov si, n_umb_release
        call show
        mov ah, 0x12                    ; no longer given out
        mov bx, 1
        mov dx, [umb_seg]
        call far [xms]
        shl eax, 8
        mov al, bl
        movzx eax, ax
        mov si, n_umb_realloc_freed
        call show
        jmp done

; --- P: the A20 gate through port 92h ------------------------------------
fast_gate:
        call kbc_ready                  ; the controller's gate shut: only
        mov al, 0xD1                    ; port 92h can open it now
        out 0x64, al
        call kbc_ready
        mov al, 0xDD
        out 0x60, al
        call kbc_ready
        in al, 0x92
        and al, 0xFC
        out 0x92, al
        mov ah, 0x04                    ; global disable: closed
        call far [xms]
        call a20_state
        mov si, n_fast_start
        call show
        mov ah, 0x03                    ; global enable
        call far [xms]
        movzx eax, ax
        mov si, n_fast_on
        call show
        call a20_state
        mov si, n_fast_on_state
        call show
        in al, 0x92
        and eax, 0x02
        mov si, n_fast_port92
        call show
        in al, 0x92                     ; port 92h shut behind the driver's
        and al, 0xFC                    ; back: the gate closes unless the
        out 0x92, al                    ; controller's was opened too
        call a20_state
        mov si, n_fast_kbc
        call show
        mov ah, 0x04                    ; global disable
        call far [xms]
        movzx eax, ax
        mov si, n_fast_off
        call show
        call a20_state
        mov si, n_fast_off_state
        call show
        jmp done

; Waits until the keyboard controller takes a byte.
kbc_ready:
        in al, 0x64
        test al, 0x02
        jnz kbc_ready
        ret

; EAX = 1 when the driver's query and our own wrap test both say the gate
; is open, 0 when both say closed, 2 when they differ.
a20_state:
        mov ah, 0x07
        call far [xms]
        push ax
        push ds
        push es
        xor ax, ax
        mov ds, ax
        dec ax
        mov es, ax
        mov dx, [0x0300]                ; 0:0300 against FFFF:0310 (100300h)
        mov ax, dx
        not ax
        cli
        mov [0x0300], ax
        cmp ax, [es:0x0310]
        mov [0x0300], dx
        sti
        pop es
        pop ds
        setne dl
        pop ax                          ; the driver's answer
        cmp al, dl
        movzx eax, dl
        je .same
        mov al, 2
.same:  ret

; Moves mv_* with 32 KB; carry when the driver says no.
move:   mov dword [mv_len], BUF_WORDS * 2
        mov ah, 0x0B
        mov si, mv_len
        call far [xms]
        cmp ax, 1
        ret

; EAX = 1 when the megabyte at offset EAX of the block holds the 32
; pieces, else 0.
verify: push ebx
        mov ebx, eax
        xor bp, bp
.piece: mov ax, [handle]
        mov [mv_src], ax
        mov eax, ebp
        shl eax, 15
        add eax, ebx
        mov [mv_src+2], eax
        mov word [mv_dst], 0
        mov word [mv_dst+2], buffer
        mov [mv_dst+4], cs
        call clear
        call move
        jc .bad
        call compare
        jc .bad
        inc bp
        cmp bp, CHUNKS
        jb .piece
        mov eax, 1
        pop ebx
        ret
.bad:   xor eax, eax
        pop ebx
        ret

; Prints the error code of the move that must fail, under the name at SI.
move_error:
        push si
        mov ah, 0x0B
        mov si, mv_len
        call far [xms]
        pop si
        test ax, ax
        jnz .took
        movzx eax, bl
        jmp show
.took:  xor eax, eax                    ; it did not fail
        jmp show

; The buffer filled with the pattern of piece BP.
pattern:
        mov di, buffer
        mov cx, BUF_WORDS
        mov ax, bp
        imul ax, ax, 0x9E37
.w:     stosw
        add ax, 0x3B
        rol ax, 1
        loop .w
        ret

clear:  mov di, buffer
        mov cx, BUF_WORDS
        xor ax, ax
        rep stosw
        ret

; Carry when the buffer is not the pattern of piece BP.
compare:
        mov si, buffer
        mov cx, BUF_WORDS
        mov ax, bp
        imul ax, ax, 0x9E37
.w:     cmp [si], ax
        jne .no
        add si, 2
        add ax, 0x3B
        rol ax, 1
        loop .w
        clc
        ret
.no:    stc
        ret

; Shows 1 when EAX is not zero.
nonzero:
        test eax, eax
        setnz al
        movzx eax, al
        jmp show

%include "testlib.inc"
%include "showline.inc"

n_head:                 db "XMS ", 0
n_start_state:          db "kbc-a20-start", 0
n_gate_on:              db "kbc-enable", 0
n_gate_on_state:        db "kbc-a20-on", 0
n_port92:               db "port92-gate", 0
n_gate_off:             db "kbc-disable", 0
n_gate_off_state:       db "kbc-a20-off", 0
n_umb_largest:          db "umb-largest", 0
n_umb_request:          db "umb-request", 0
n_umb_size:             db "umb-size", 0
n_umb_shrink:           db "umb-shrink", 0
n_umb_grow:             db "umb-grow", 0
n_umb_grow_past:        db "umb-grow-past", 0
n_umb_room:             db "umb-room", 0
n_umb_release:          db "umb-release", 0
n_umb_realloc_freed:    db "umb-realloc-freed", 0
n_present:              db "present", 0
n_version:              db "version", 0
n_hma:                  db "hma", 0
n_free_nonzero:         db "free", 0
n_free32_nonzero:       db "free32", 0
n_free32_error:         db "free32-error", 0
n_free_agree:           db "free-agree", 0
n_alloc:                db "alloc", 0
n_move_1mb:             db "move-1mb", 0
n_move_odd:             db "move-odd", 0
n_move_overlap:         db "move-overlap", 0
n_move_odd_overlap:     db "move-odd-overlap", 0
n_move_bad_handle:      db "move-bad-handle", 0
n_move_past_end:        db "move-past-end", 0
n_lock:                 db "lock", 0
n_lock_above_hma:       db "lock-address", 0
n_free_locked:          db "free-locked", 0
n_info_locks:           db "info-locks", 0
n_info_size:            db "info-size", 0
n_unlock:               db "unlock", 0
n_unlock_again:         db "unlock-again", 0
n_alloc32:              db "alloc32", 0
n_realloc:              db "realloc", 0
n_info32_size:          db "info32-size", 0
n_realloc_kept:         db "realloc-kept", 0
n_free:                 db "free-block", 0
n_free_again:           db "free-again", 0
n_free_restored:        db "free-restored", 0
n_a20:                  db "a20", 0
n_hma_taken:            db "hma-taken", 0
n_unknown:              db "unknown", 0
n_dos_in_hma:           db "dos-in-hma", 0
n_umb:                  db "umb", 0
n_cd_device:            db "cd-device", 0
cd_name:                db "FDCD0001"
n_fast_start:           db "p92-a20-start", 0
n_fast_on:              db "p92-enable", 0
n_fast_on_state:        db "p92-a20-on", 0
n_fast_port92:          db "p92-port-gate", 0
n_fast_kbc:             db "p92-kbc-gate", 0
n_fast_off:             db "p92-disable", 0
n_fast_off_state:       db "p92-a20-off", 0
n_end:                  db "XMS END", 10, 0

xms:            dd 0
free16:         dd 0
free32:         dd 0
handle:         dw 0
handle2:        dw 0
umb_seg:        dw 0
umb_size:       dw 0
strategy:       dw 0
linked:         db 0
mv_len:         dd 0
mv_src:         dw 0
                dd 0
mv_dst:         dw 0
                dd 0

align 2
buffer:
