; output: EMSTEST.COM
; Drives the expanded memory manager the way games and their libraries do
; and prints one line per answer, "EMS <name> <hex>", for the host to
; compare: detection, status, version, the page frame and the page counts;
; 8 MB in four handles with a pattern written through one frame window and
; checked through another on every page; the error codes of wrong calls;
; the page map saved and restored (47h/48h and 4Eh, and a save area that
; was overwritten); moves and exchanges between conventional and expanded
; memory (57h); pages mapped for a jump and for a far call (55h, 56h); a handle grown and shrunk with its pages kept (51h); names;
; a program's own INT 67h and idle handlers in front; an interrupt on a
; stack that wraps; freeing; and an upper memory block from DOS.
        bits 16
        cpu 386
        org 0x100

HANDLES         equ 4
PAGES           equ 128                 ; 2 MB a handle
REGION          equ 20000               ; bytes moved, across a page border

; Prints AH under the name given.
%macro show_ah_as 1
        push si
        mov si, %1
        call show_ah
        pop si
%endmacro

start:  push cs
        pop es
        ; Detection: the device name at the vector's segment.
        xor ax, ax
        mov fs, ax
        mov es, [fs:0x67*4+2]
        mov di, 10
        mov si, emm_name
        mov cx, 8
        repe cmpsb
        sete al
        push cs
        pop es
        movzx eax, al
        mov si, n_present
        call show
        test al, al
        jz done

        mov ah, 0x40
        int 0x67
        show_ah_as n_status
        mov ah, 0x46
        int 0x67
        movzx eax, al
        mov si, n_version
        call show
        mov ah, 0x41
        int 0x67
        mov [frame], bx
        movzx eax, bx
        mov si, n_frame
        call show
        mov ah, 0x42
        int 0x67
        mov [total], dx
        mov [free0], bx
        cmp dx, HANDLES * PAGES
        setae al
        movzx eax, al
        mov si, n_enough
        call show
        mov ax, [free0]
        cmp ax, [total]
        sete al
        movzx eax, al
        mov si, n_all_free
        call show

        ; Four handles of 2 MB.
        xor bp, bp                      ; ORed statuses
        xor di, di
.alloc: mov ah, 0x43
        mov bx, PAGES
        int 0x67
        or bp, ax
        mov [handle+di], dx
        add di, 2
        cmp di, HANDLES * 2
        jb .alloc
        shr bp, 8
        movzx eax, bp
        mov si, n_alloc
        call show
        mov ah, 0x42
        int 0x67
        mov ax, [free0]
        sub ax, bx
        movzx eax, ax
        mov si, n_taken
        call show
        mov ah, 0x4B
        int 0x67
        movzx eax, bx
        mov si, n_handles
        call show
        mov ah, 0x4C
        mov dx, [handle+2]
        int 0x67
        movzx eax, bx
        mov si, n_pages
        call show
        mov ah, 0x43                    ; more than there is
        mov bx, 0xFFFF
        int 0x67
        show_ah_as n_too_many
        mov ah, 0x43
        xor bx, bx
        int 0x67
        show_ah_as n_alloc_zero

        ; Every page: written through window (page & 3), checked through
        ; window (page + 1) & 3.
        xor bp, bp                      ; handle index * 2
.wh:    xor cx, cx                      ; logical page
.wp:    mov al, cl
        and al, 3
        call map
        call page_value
        mov es, [window_seg]
        xor di, di
        push cx
        mov cx, 0x1000
        rep stosd
        pop cx
        inc cx
        cmp cx, PAGES
        jb .wp
        add bp, 2
        cmp bp, HANDLES * 2
        jb .wh
        push cs
        pop es
        mov byte [bad], 0
        xor bp, bp
.ch:    xor cx, cx
.cp:    mov al, cl
        inc al
        and al, 3
        call map
        call page_value
        mov es, [window_seg]
        xor di, di
        push cx
        mov cx, 0x1000
        repe scasd
        pop cx
        je .good
        mov byte [bad], 1
.good:  inc cx
        cmp cx, PAGES
        jb .cp
        add bp, 2
        cmp bp, HANDLES * 2
        jb .ch
        push cs
        pop es
        movzx eax, byte [bad]
        xor al, 1
        mov si, n_pattern
        call show

        ; Wrong calls.
        mov ax, 0x4400
        mov bx, 0
        mov dx, 0x77
        int 0x67
        show_ah_as n_bad_handle
        mov ax, 0x4400
        mov bx, PAGES
        mov dx, [handle]
        int 0x67
        show_ah_as n_past_handle
        mov ax, 0x4404
        xor bx, bx
        mov dx, [handle]
        int 0x67
        show_ah_as n_past_frame
        mov ah, 0x4A
        int 0x67
        show_ah_as n_unknown

        ; 47h/48h: handle 0's page 0 in window 0, saved, replaced, restored.
        xor bp, bp
        xor cx, cx
        xor al, al
        call map
        mov ah, 0x47
        mov dx, [handle]
        int 0x67
        show_ah_as n_save
        mov ah, 0x47
        mov dx, [handle]
        int 0x67
        show_ah_as n_save_twice
        mov bp, 2
        mov cx, 7
        xor al, al
        call map
        mov ah, 0x45                    ; a handle with a saved map stays
        mov dx, [handle]
        int 0x67
        show_ah_as n_free_saved
        mov ah, 0x48
        mov dx, [handle]
        int 0x67
        show_ah_as n_restore
        xor bp, bp
        xor cx, cx
        call window0_is
        mov si, n_restored
        call show
        mov ah, 0x48
        mov dx, [handle]
        int 0x67
        show_ah_as n_restore_none

        ; 4Eh: the whole map to a save area and back; an overwritten area
        ; is refused and changes nothing.
        mov ax, 0x4E03
        int 0x67
        movzx eax, al
        mov si, n_ctx_size
        call show
        mov ax, 0x4E00
        mov di, context
        int 0x67
        show_ah_as n_ctx_get
        mov bp, 4
        mov cx, 9
        xor al, al
        call map
        mov ax, 0x4E01
        mov si, context
        int 0x67
        show_ah_as n_ctx_set
        xor bp, bp
        xor cx, cx
        call window0_is
        mov si, n_ctx_restored
        call show
        mov bp, 4
        mov cx, 9
        xor al, al
        call map
        xor byte [context+2], 0x55
        mov ax, 0x4E01
        mov si, context
        int 0x67
        show_ah_as n_ctx_bad
        mov bp, 4
        mov cx, 9
        call window0_is
        mov si, n_ctx_kept
        call show

        ; 50h: all four windows in one call; a segment past the frame.
        mov ax, 0x5000
        mov dx, [handle+6]
        mov cx, 4
        mov si, multi
        int 0x67
        show_ah_as n_multi
        mov bp, 6
        mov cx, 33
        call window0_is
        mov si, n_multi_ok
        call show
        mov ax, [frame]
        add ax, 0x1000
        mov [multi_seg+2], ax
        mov ax, 0x5001
        mov dx, [handle+6]
        mov cx, 1
        mov si, multi_seg
        int 0x67
        show_ah_as n_multi_past

        ; 57h: a region across a page border to expanded memory and back,
        ; then exchanged.
        mov di, buffer
        mov cx, REGION
        xor al, al
.fill:  stosb
        add al, 7
        loop .fill
        mov byte [region_src_type], 0   ; conventional at CS:buffer
        mov word [region_src_off], buffer
        mov [region_src_seg], cs
        mov byte [region_dst_type], 1
        mov ax, [handle+2]
        mov [region_dst_handle], ax
        mov word [region_dst_off], 0x3000
        mov word [region_dst_seg], 2
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move
        call swap_sides
        mov di, buffer2
        mov word [region_dst_off], buffer2
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move_back
        mov si, buffer
        mov di, buffer2
        mov cx, REGION
        repe cmpsb
        sete al
        movzx eax, al
        mov si, n_move_same
        call show
        ; Exchange buffer2 (now the pattern) with the same expanded region,
        ; after the region got a new pattern through window 0.
        mov bp, 2
        mov cx, 2
        xor al, al
        call map
        mov es, [window_seg]
        mov di, 0x3000
        mov cx, 0x1000 / 4
        mov eax, 0xC3C3C3C3
        rep stosd
        push cs
        pop es
        call swap_sides                 ; conventional to expanded again
        mov ax, 0x5701
        mov si, region
        int 0x67
        show_ah_as n_xchg
        mov eax, 0xC3C3C3C3
        mov di, buffer2
        mov cx, 0x1000 / 4
        repe scasd
        sete bl
        mov es, [window_seg]
        mov si, buffer
        mov di, 0x3000
        mov cx, 0x1000
        repe cmpsb
        sete bh
        push cs
        pop es
        and bl, bh
        movzx eax, bl
        mov si, n_xchg_ok
        call show
        ; Its errors.
        mov dword [region], 0x100001
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move_long
        mov dword [region], REGION
        mov word [region_dst_handle], 0x55
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move_handle
        mov ax, [handle+2]
        mov [region_dst_handle], ax
        mov word [region_dst_off], 0x4000
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move_offset
        mov word [region_dst_off], 0x3000
        mov word [region_dst_seg], PAGES - 1
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move_past
        mov byte [region_dst_type], 2
        mov word [region_dst_seg], 2
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move_type
        ; Overlap inside conventional memory: done, and reported.
        mov byte [region_src_type], 0
        mov word [region_src_off], buffer
        mov [region_src_seg], cs
        mov byte [region_dst_type], 0
        mov word [region_dst_off], buffer + 1
        mov [region_dst_seg], cs
        mov dword [region], 100
        mov al, [buffer+99]
        mov [first], al
        mov ax, 0x5700
        mov si, region
        int 0x67
        show_ah_as n_move_overlap
        mov al, [first]
        cmp al, [buffer+100]
        sete al
        movzx eax, al
        mov si, n_overlap_ok
        call show
        mov ax, 0x5701
        mov si, region
        int 0x67
        show_ah_as n_xchg_overlap

        ; 51h: the second handle grows past its neighbour's pages, keeps its
        ; own, shrinks.
        mov ah, 0x51
        mov dx, [handle+2]
        mov bx, 200
        int 0x67
        show_ah_as n_grow
        movzx eax, bx
        mov si, n_grown
        call show
        mov bp, 2
        mov cx, 5
        xor al, al
        call map
        call window0_is
        mov si, n_grow_kept
        call show
        mov ah, 0x51
        mov dx, [handle+2]
        mov bx, 10
        int 0x67
        show_ah_as n_shrink
        mov ah, 0x4C
        mov dx, [handle+2]
        int 0x67
        movzx eax, bx
        mov si, n_shrunk
        call show
        mov ax, 0x4400                  ; page 10 is gone
        mov bx, 10
        mov dx, [handle+2]
        int 0x67
        show_ah_as n_shrunk_page
        ; The handle after it kept its pages through the move of the slots.
        mov bp, 4
        mov cx, 127
        xor al, al
        call map
        call window0_is
        mov si, n_neighbour
        call show

        ; Names.
        mov ax, 0x5301
        mov dx, [handle+2]
        mov si, name
        int 0x67
        show_ah_as n_name
        mov ax, 0x5401
        mov si, name
        int 0x67
        xor dx, [handle+2]
        sete al
        movzx eax, al
        mov si, n_found
        call show
        mov ax, 0x5301
        mov dx, [handle+4]
        mov si, name
        int 0x67
        show_ah_as n_name_taken
        mov ax, 0x5801
        int 0x67
        movzx eax, cx
        mov si, n_windows
        call show

        ; 55h: handle 0's page 5 into window 0 and a jump; wrong calls
        ; answer and fall through, mapping nothing.
        xor bp, bp
        mov [jump_target+2], cs
        mov [call_target+2], cs
        mov [jump_list+2], cs
        mov [call_new_list+2], cs
        mov [call_old_list+2], cs
        mov [jump_sp], sp
        mov ax, 0x5500
        mov dx, [handle]
        mov si, jump_rec
        int 0x67
        mov byte [jumped], 0            ; reached only when it did not jump
        jmp .landed
.jumped:
        mov byte [jumped], 1
.landed:
        show_ah_as n_jump
        movzx eax, byte [jumped]
        mov si, n_jumped
        call show
        mov cx, 5
        call window0_is
        mov si, n_jump_mapped
        call show
        cmp sp, [jump_sp]
        sete al
        movzx eax, al
        mov si, n_jump_stack
        call show
        mov ax, 0x5500
        mov dx, 0x55
        mov si, jump_rec
        int 0x67
        show_ah_as n_jump_bad_handle
        mov word [jump_pairs], PAGES    ; past the handle
        mov ax, 0x5500
        mov dx, [handle]
        mov si, jump_rec
        int 0x67
        show_ah_as n_jump_past
        mov cx, 5
        call window0_is
        mov si, n_jump_kept
        call show

        ; 56h: page 7 into window 0 for a far call, page 5 back after it.
        mov ax, 0x5602
        int 0x67
        movzx eax, bx
        mov si, n_call_stack
        call show
        mov [jump_sp], sp
        mov ax, 0x5600
        mov dx, [handle]
        mov si, call_rec
        int 0x67
        show_ah_as n_call
        movzx eax, al
        mov si, n_call_al
        call show
        movzx eax, byte [call_saw]
        mov si, n_call_saw
        call show
        mov cx, 5
        call window0_is
        mov si, n_call_restored
        call show
        cmp sp, [jump_sp]
        sete al
        movzx eax, al
        mov si, n_call_sp
        call show
        ; An old page past the handle is refused before anything is
        ; mapped or called.
        mov byte [call_saw], 0
        mov word [call_old_pairs], PAGES
        mov ax, 0x5600
        mov dx, [handle]
        mov si, call_rec
        int 0x67
        show_ah_as n_call_past
        movzx eax, byte [call_saw]
        mov si, n_call_none
        call show
        mov ax, 0x5603
        int 0x67
        show_ah_as n_call_sub

        ; A program's own INT 67h handler goes first, and the mapping it
        ; passes on is still made.
        xor ax, ax
        mov fs, ax
        mov eax, [fs:0x67*4]
        mov [old67], eax
        cli
        mov word [fs:0x67*4], hook67
        mov [fs:0x67*4+2], cs
        sti
        xor bp, bp
        mov al, 1
        mov cx, 9
        call map
        mov eax, [old67]
        cli
        mov [fs:0x67*4], eax
        sti
        show_ah_as n_hook_map
        movzx eax, byte [hook_saw]
        mov si, n_hook_first
        call show
        ; The idle call, a bare IRET in DOS, runs a program's handler once
        ; one is there.
        mov eax, [fs:0x28*4]
        mov [old28], eax
        cli
        mov word [fs:0x28*4], hook28
        mov [fs:0x28*4+2], cs
        sti
        int 0x28
        mov eax, [old28]
        cli
        mov [fs:0x28*4], eax
        sti
        movzx eax, byte [idle_saw]
        mov si, n_idle_hooked
        call show
        ; An interrupt on a stack that wraps at the segment's end, as in
        ; real mode: its frame lies across offset 0 (the PSP's first
        ; bytes, kept) and the handler (ours, with interrupts off: the
        ; firmware's address their stack with 32-bit offsets) returns to
        ; SP 4.
        mov eax, [fs:0x2F*4]
        mov [old2f], eax
        mov eax, [0]
        mov [psp_head], eax
        cli
        mov word [fs:0x2F*4], hook2f
        mov [fs:0x2F*4+2], cs
        mov [saved_sp], sp
        mov sp, 4
        int 0x2F
        mov bx, sp
        mov sp, [saved_sp]
        mov eax, [old2f]
        mov [fs:0x2F*4], eax
        mov eax, [psp_head]
        mov [0], eax
        sti
        cmp bx, 4
        sete al
        and al, [wrap_saw]
        movzx eax, al
        mov si, n_wrap
        call show

        ; Free them all; the second time the handle is gone.
        xor bp, bp
        xor di, di
.free:  mov ah, 0x45
        mov dx, [handle+di]
        int 0x67
        or bp, ax
        add di, 2
        cmp di, HANDLES * 2
        jb .free
        shr bp, 8
        movzx eax, bp
        mov si, n_free
        call show
        mov ah, 0x45
        mov dx, [handle]
        int 0x67
        show_ah_as n_free_again
        mov ah, 0x42
        int 0x67
        cmp bx, [free0]
        sete al
        movzx eax, al
        mov si, n_free_back
        call show

        ; An upper memory block from DOS.
        mov ax, 0x5802
        int 0x21
        mov [old_link], al
        mov ax, 0x5800
        int 0x21
        mov [old_strategy], ax
        mov ax, 0x5803
        mov bx, 1
        int 0x21
        mov ax, 0x5801
        mov bx, 0x40                    ; upper memory only, first fit
        int 0x21
        mov ah, 0x48
        mov bx, 0xFFFF
        int 0x21
        shr bx, 6
        movzx eax, bx
        mov si, n_umb_kb
        call show
        mov ah, 0x48
        mov bx, 0x100
        int 0x21
        jc .noumb
        mov es, ax
        cmp ax, 0xC000
        setae bl
        xor di, di
        mov eax, 0x12345678
        mov cx, 0x400
        rep stosd
        xor di, di
        mov cx, 0x400
        repe scasd
        sete bh
        and bl, bh
        mov ah, 0x49
        int 0x21
        push cs
        pop es
        movzx eax, bl
        jmp .umb
.noumb: xor eax, eax
.umb:   mov si, n_umb
        call show
        mov ax, 0x5801
        mov bx, [old_strategy]
        int 0x21
        mov ax, 0x5803
        movzx bx, byte [old_link]
        int 0x21

done:   mov si, n_end
        call print_str
        mov ax, 0x4C00
        int 0x21

; Called by 56h with page 7 in window 0: notes whether it is, and leaves
; AX for the caller, whose AH the manager sets.
callee: mov cx, 7
        call window0_is
        mov [call_saw], al
        mov ax, 0x1234
        retf

; A program's INT 67h handler in front of the manager's.
hook67: mov byte [cs:hook_saw], 1
        jmp far [cs:old67]

hook28: mov byte [cs:idle_saw], 1
        iret

hook2f: mov byte [cs:wrap_saw], 1
        iret

; Maps logical page CX of handle [handle+BP] into window AL; window_seg
; becomes its segment.
map:    push ax
        push bx
        push dx
        movzx bx, al
        shl bx, 10
        add bx, [frame]
        mov [window_seg], bx
        mov ah, 0x44
        mov bx, cx
        mov dx, [handle+bp]
        int 0x67
        pop dx
        pop bx
        pop ax
        ret

; EAX = the pattern of logical page CX of handle index BP.
page_value:
        movzx eax, bp
        shl eax, 15
        or ax, cx
        xor eax, 0x5A000000
        ret

; EAX = 1 when window 0 holds the pattern of page CX of handle BP.
window0_is:
        push es
        push cx
        call page_value
        mov es, [frame]
        xor di, di
        mov cx, 0x1000
        repe scasd
        pop cx
        pop es
        sete al
        movzx eax, al
        ret

; Swaps the region's source and destination.
swap_sides:
        mov si, region_src_type
        mov di, region_dst_type
        mov cx, 7
.s:     mov al, [si]
        xchg al, [di]
        mov [si], al
        inc si
        inc di
        loop .s
        ret


%include "testlib.inc"
%include "showline.inc"

emm_name:       db "EMMXXXX0"
name:           db "KRVTEST", 0
n_head:         db "EMS ", 0
n_present:      db "present", 0
n_status:       db "status", 0
n_version:      db "version", 0
n_frame:        db "frame", 0
n_enough:       db "total-enough", 0
n_all_free:     db "all-free", 0
n_alloc:        db "alloc", 0
n_taken:        db "taken", 0
n_handles:      db "handles", 0
n_pages:        db "pages", 0
n_too_many:     db "alloc-too-many", 0
n_alloc_zero:   db "alloc-zero", 0
n_pattern:      db "pattern", 0
n_bad_handle:   db "map-bad-handle", 0
n_past_handle:  db "map-past-handle", 0
n_past_frame:   db "map-past-frame", 0
n_unknown:      db "unknown", 0
n_save:         db "save", 0
n_save_twice:   db "save-twice", 0
n_free_saved:   db "free-saved", 0
n_restore:      db "restore", 0
n_restored:     db "restored", 0
n_restore_none: db "restore-none", 0
n_ctx_size:     db "context-size", 0
n_ctx_get:      db "context-get", 0
n_ctx_set:      db "context-set", 0
n_ctx_restored: db "context-restored", 0
n_ctx_bad:      db "context-overwritten", 0
n_ctx_kept:     db "context-kept", 0
n_multi:        db "map-multiple", 0
n_multi_ok:     db "map-multiple-ok", 0
n_multi_past:   db "map-multiple-past", 0
n_move:         db "move", 0
n_move_back:    db "move-back", 0
n_move_same:    db "move-same", 0
n_xchg:         db "exchange", 0
n_xchg_ok:      db "exchange-ok", 0
n_move_long:    db "move-long", 0
n_move_handle:  db "move-bad-handle", 0
n_move_offset:  db "move-bad-offset", 0
n_move_past:    db "move-past-handle", 0
n_hook_map:     db "hooked-map", 0
n_hook_first:   db "hooked-first", 0
n_idle_hooked:  db "idle-hooked", 0
n_wrap:         db "stack-wraps", 0
n_move_type:    db "move-bad-type", 0
n_move_overlap: db "move-overlap", 0
n_overlap_ok:   db "move-overlap-ok", 0
n_xchg_overlap: db "exchange-overlap", 0
n_grow:         db "grow", 0
n_grown:        db "grown-pages", 0
n_grow_kept:    db "grow-kept", 0
n_shrink:       db "shrink", 0
n_shrunk:       db "shrunk-pages", 0
n_shrunk_page:  db "shrunk-page-gone", 0
n_neighbour:    db "neighbour-kept", 0
n_name:         db "name", 0
n_found:        db "name-found", 0
n_name_taken:   db "name-taken", 0
n_windows:      db "windows", 0
n_jump:         db "jump", 0
n_jumped:       db "jumped", 0
n_jump_mapped:  db "jump-mapped", 0
n_jump_stack:   db "jump-stack", 0
n_jump_bad_handle: db "jump-bad-handle", 0
n_jump_past:    db "jump-past-handle", 0
n_jump_kept:    db "jump-kept", 0
n_call_stack:   db "call-stack", 0
n_call:         db "call", 0
n_call_al:      db "call-al", 0
n_call_saw:     db "call-mapped", 0
n_call_restored: db "call-restored", 0
n_call_sp:      db "call-stack-kept", 0
n_call_past:    db "call-past-handle", 0
n_call_none:    db "call-not-called", 0
n_call_sub:     db "call-bad-subfunction", 0
n_free:         db "free", 0
n_free_again:   db "free-again", 0
n_free_back:    db "free-back", 0
n_umb_kb:       db "umb-kb", 0
n_umb:          db "umb", 0
n_end:          db "EMS END", 10, 0

                align 2
frame:          dw 0
window_seg:     dw 0
total:          dw 0
free0:          dw 0
handle:         times HANDLES dw 0
bad:            db 0
first:          db 0
old_link:       db 0
old_strategy:   dw 0
; Logical pages 33, 34, 35, 36 into windows 0 to 3.
multi:          dw 33, 0, 34, 1, 35, 2, 36, 3
multi_seg:      dw 0, 0
; 55h: the target, then the pairs' count and address.
jump_rec:
jump_target:    dw start.jumped, 0
                db 1
jump_list:      dw jump_pairs, 0
jump_pairs:     dw 5, 0
; 56h: the target, the pairs mapped for the call and those after it.
call_rec:
call_target:    dw callee, 0
                db 1
call_new_list:  dw call_new_pairs, 0
                db 1
call_old_list:  dw call_old_pairs, 0
                times 8 db 0
call_new_pairs: dw 7, 0
call_old_pairs: dw 5, 0
jump_sp:        dw 0
jumped:         db 0
call_saw:       db 0
                align 4
old67:          dd 0
old28:          dd 0
old2f:          dd 0
psp_head:       dd 0
saved_sp:       dw 0
hook_saw:       db 0
idle_saw:       db 0
wrap_saw:       db 0
region:         dd REGION
region_src_type: db 0
region_src_handle: dw 0
region_src_off: dw 0
region_src_seg: dw 0
region_dst_type: db 0
region_dst_handle: dw 0
region_dst_off: dw 0
region_dst_seg: dw 0

        section .bss
context:        resb 64
buffer:         resb REGION
buffer2:        resb REGION
