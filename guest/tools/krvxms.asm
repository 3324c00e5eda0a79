; output: KRVXMS.SYS
; Extended memory manager: XMS 3.0 through INT 2Fh AX=4300h/4310h, the high
; memory area for DOS=HIGH, the A20 gate through port 92h or the keyboard
; controller, moves through the firmware's INT 15h AH=87h block copy, and
; with /UMB the upper memory blocks that the board leaves as RAM between
; C8000h and EFFFFh (no V86 monitor, so no EMS and no remapping). /KBC
; leaves port 92h alone and gates A20 through the keyboard controller only,
; for boards whose port 92h is missing or does something else.
        bits 16
        cpu 386
        org 0

        dd 0xFFFFFFFF                   ; next driver
        dw 0xA000                       ; character device, output until busy
        dw strategy
        dw interrupt
        db "XMSXXXX0"

HANDLES         equ 34                  ; 32 and two gaps of the memory map
; A handle's entry: its state, then base and size in KB. The state is 0
; for a free entry, FFh for a gap in the memory map, else 1 + lock count.
ENTRY           equ 9
E_FLAGS         equ 0
E_BASE          equ 1
E_SIZE          equ 5
HOLE            equ 0xFF
UMB_MAX         equ 3
; An upper memory block's entry: its segment, the paragraphs of its run and
; whether it is given out (always as a whole run).
UMB_ENTRY       equ 5
U_SEG           equ 0
U_RUN           equ 2
U_USED          equ 4

; The saved registers of an XMS call, after pushad, push ds, push es.
F_ES            equ 0
F_DS            equ 2
F_EDI           equ 4
F_ESI           equ 8
F_EBX           equ 20
F_EDX           equ 24
F_ECX           equ 28
F_EAX           equ 32

request:        dd 0
old_2f:         dd 0
old_15:         dd 0
pool_base:      dd 0                    ; first KB of the pool (after the HMA)
pool_end:       dd 0                    ; KB after the pool
hma_present:    db 0
hma_used:       db 0
global_a20:     db 0
local_a20:      dw 0
kbc_gate:       db 0                    ; the keyboard controller opened A20
kbc_only:       db 0                    ; /KBC: port 92h is left alone
umb_count:      db 0
umb_table:      times UMB_MAX * UMB_ENTRY db 0
; The block-copy descriptor table of INT 15h AH=87h.
; The firmware writes the descriptors 1, 4 and 5 and the processor never
; reads the null one, so that one lies over the end of the UMB list.
gdt             equ $ - 8
                times 8 db 0
gdt_src:        dw 0xFFFF, 0
                db 0, 0x93, 0, 0
gdt_dst:        dw 0xFFFF, 0
                db 0, 0x93, 0, 0
                times 16 db 0
handles:        times HANDLES * ENTRY db 0
handles_end:

strategy:
        mov [cs:request], bx
        mov [cs:request+2], es
        retf

interrupt:
        push ds
        push bx
        lds bx, [cs:request]
        mov word [bx+3], 0x0100         ; done
        cmp byte [bx+2], 0
        jne .out
        jmp init
.out:   pop bx
        pop ds
        retf

; Only 88h changes: extended memory belongs to the manager now.
int_15: cmp ah, 0x88
        jne .chain
        xor ax, ax                      ; carry clear too
        sti
        retf 2
.chain: jmp far [cs:old_15]

int_2f: cmp ax, 0x4300
        jne .entry
        mov al, 0x80
        iret
.entry: cmp ax, 0x4310
        jne .chain
        push cs
        pop es
        mov bx, xms_entry
        iret
.chain: jmp far [cs:old_2f]

; The XMS entry point starts with a short jump and three NOPs, so that a
; later program can hook it the usual way.
xms_entry:
        jmp short .go
        nop
        nop
        nop
.go:    pushad
        push ds
        push es
        mov bp, sp
        push cs
        pop ds
        movzx si, ah
        cmp ah, 0x12
        jbe .call
        sub si, 0x88 - 0x13             ; 88h-8Fh follow 12h; the rest wrap
        cmp si, 0x8F - 0x88 + 0x13      ; past the table
        ja .bad
.call:  add si, si
        call [functions+si]
        jmp .done
.bad:   call fail_80
.done:  pop es
        pop ds
        popad
        retf

functions:
        dw fn_version, fn_request_hma, fn_release_hma, fn_global_enable, fn_global_disable
        dw fn_local_enable, fn_local_disable, fn_query_a20, fn_query_free, fn_alloc
        dw fn_free, fn_move, fn_lock, fn_unlock, fn_handle_info, fn_realloc
        dw fn_request_umb, fn_release_umb, fn_realloc_umb
        dw fn_query_free32, fn_alloc32, fail_80, fail_80, fail_80, fail_80, fn_handle_info32, fn_realloc32

; --- results ---
ok:     mov word [bp+F_EAX], 1
        mov byte [bp+F_EBX], 0
        ret
fail_80:
        mov bl, 0x80
fail:   and word [bp+F_EAX], 0
        mov [bp+F_EBX], bl
        ret

fn_version:
        mov word [bp+F_EAX], 0x0300
        mov word [bp+F_EBX], 0x0100
        movzx ax, byte [hma_present]
        mov [bp+F_EDX], ax
        ret

fn_request_hma:
        mov bl, 0x90
        cmp byte [hma_present], 0
        je fail
        mov bl, 0x91
        cmp byte [hma_used], 0
        jne fail
        mov byte [hma_used], 1
        jmp ok

fn_release_hma:
        mov bl, 0x93
        cmp byte [hma_used], 0
        je fail
        mov byte [hma_used], 0
        jmp ok

fn_global_enable:
        mov byte [global_a20], 1
        jmp a20_enable

fn_global_disable:
        mov byte [global_a20], 0
        jmp a20_settle

fn_local_enable:
        inc word [local_a20]
a20_enable:
        call a20_on
        jmp a20_result

fn_local_disable:
        cmp word [local_a20], 0
        je a20_settle
        dec word [local_a20]
a20_settle:
        cmp byte [global_a20], 0
        jne .still
        cmp word [local_a20], 0
        jne .still
        call a20_off
        jmp a20_result
.still: mov bl, 0x94                    ; stays on for the other users
        jmp fail

; Answers whether the gate now has the state the counts ask for.
a20_result:
        call a20_test
        mov cl, [global_a20]
        or cl, [local_a20]
        or cl, [local_a20+1]
        setnz cl
        mov bl, 0x82
        cmp al, cl
        jne fail
        jmp ok

fn_query_a20:
        call ok
        call a20_test
        mov [bp+F_EAX], al
        ret

; AL = 1 when the address 100000h+x is not the same memory as x.
a20_test:
        push ds
        push es
        push si
        push di
        push cx
        xor ax, ax
        mov ds, ax
        dec ax
        mov es, ax
        mov si, 0x0200                  ; 0:0200 against FFFF:0210 (100200h)
        mov di, 0x0210
        mov cx, [si]
        mov ax, cx
        not ax
        cli
        mov [si], ax
        cmp ax, [es:di]
        mov [si], cx
        sti
        setne al
        pop cx
        pop di
        pop si
        pop es
        pop ds
        ret

; Port 92h first; when the board does not open the gate through it, the
; keyboard controller's output port.
a20_on: call a20_test
        test al, al
        jnz .done
        cmp byte [kbc_only], 0
        jne .kbc
        in al, 0x92
        and al, 0xFE                    ; never the reset bit
        or al, 0x02
        out 0x92, al
        mov ah, 1
        call a20_wait
        je .done
.kbc:   mov al, 0xDF
        call kbc_output
        mov byte [kbc_gate], 1
        mov ah, 1
        jmp a20_wait
.done:  ret

a20_off:
        cmp byte [kbc_only], 0
        jne .kbc                        ; whoever opened it, only the controller closes it
        in al, 0x92
        and al, 0xFC
        out 0x92, al
        cmp byte [kbc_gate], 0
        je .wait
.kbc:   mov byte [kbc_gate], 0
        mov al, 0xDD
        call kbc_output
.wait:  mov ah, 0

; ZF set once the gate is in state AH (1 open); bounded, the gate answers
; within a few hundred reads on any board.
a20_wait:
        push cx
        mov cx, 0x4000
.poll:  call a20_test
        cmp al, ah
        loopne .poll
        pop cx
        ret

; Writes AL to the controller's output port (command D1h).
kbc_output:
        push ax
        call kbc_ready
        mov al, 0xD1
        out 0x64, al
        call kbc_ready
        pop ax
        out 0x60, al
        jmp kbc_ready

kbc_ready:
        push cx
        mov cx, 0xFFFF
.poll:  in al, 0x64
        test al, 0x02
        loopnz .poll
        pop cx
        ret

; --- free memory ---
; EAX = largest free block in KB, EDX = all free KB.
free_sizes:
        push ebx
        push ecx
        push si
        push di
        ; Every gap starts at the pool's base or where a block ends.
        xor eax, eax
        xor edx, edx
        mov ebx, [pool_base]
        mov di, handles - ENTRY
.start: call gap_at
        add edx, ecx
        cmp ecx, eax
        jbe .more
        mov eax, ecx
.more:  add di, ENTRY
        cmp di, handles_end
        jae .done
        cmp byte [di+E_FLAGS], 0
        je .more
        cmp dword [di+E_SIZE], 0        ; ends where it starts: no gap of its own
        je .more
        mov ebx, [di+E_BASE]
        add ebx, [di+E_SIZE]
        jmp .start
.done:  pop di
        pop si
        pop ecx
        pop ebx
        ret

; ECX = KB free from EBX up to the next block or the pool's end.
gap_at: push si
        mov ecx, [pool_end]
        mov si, handles
.scan:  cmp byte [si+E_FLAGS], 0
        je .next
        cmp dword [si+E_SIZE], 0
        je .next
        cmp [si+E_BASE], ebx
        jb .next
        cmp [si+E_BASE], ecx
        jae .next
        mov ecx, [si+E_BASE]
.next:  add si, ENTRY
        cmp si, handles_end
        jb .scan
        sub ecx, ebx
        pop si
        ret

; First fit: EAX = base KB of EDX free KB, carry when there is none. A block
; with handle DI (0 for none) does not count, so it may grow in place.
find_space:
        push si
        mov eax, [pool_base]
.try:   call overlap
        jnc .done
        jz .done                        ; past the pool: carry stays
        mov eax, [si+E_BASE]            ; try again after the block in the way
        add eax, [si+E_SIZE]
        jmp .try
.done:  pop si
        ret

; Carry when EDX KB from EAX leave the pool (ZF set) or meet a block other
; than DI (ZF clear, SI = that block).
overlap:
        push ecx
        mov ecx, eax
        add ecx, edx
        jc .out
        cmp ecx, [pool_end]
        ja .out
        mov si, handles
.scan:  cmp si, di
        je .next
        cmp byte [si+E_FLAGS], 0
        je .next
        cmp dword [si+E_SIZE], 0
        je .next
        cmp [si+E_BASE], ecx            ; starts at or after the end: clear
        jae .next
        push ecx
        mov ecx, [si+E_BASE]
        add ecx, [si+E_SIZE]
        cmp eax, ecx                    ; starts at or after its end: clear
        pop ecx
        jb .hit
.next:  add si, ENTRY
        cmp si, handles_end
        jb .scan
        pop ecx
        clc
        ret
.hit:   or cl, 1                        ; ZF clear
        pop ecx
        stc
        ret
.out:   xor cl, cl                      ; ZF set
        pop ecx
        stc
        ret

; SI = entry of handle DX, carry when DX is no allocated handle.
find_handle:
        mov si, handles
.scan:  cmp si, dx
        jne .next
        cmp byte [si+E_FLAGS], 0
        je .bad
        cmp byte [si+E_FLAGS], HOLE
        je .bad
        clc
        ret
.next:  add si, ENTRY
        cmp si, handles_end
        jb .scan
.bad:   stc
        ret

; SI = entry of handle DX; a bad handle answers A2h for the function that
; asked, which then returns no further.
checked_handle:
        call find_handle
        jnc .ok
        pop ax
        mov bl, 0xA2
        jmp fail
.ok:    ret

; EAX = largest free KB, EDX = all free KB; the error code in the frame.
free_answer:
        call free_sizes
        mov bl, 0
        test edx, edx
        jnz .some
        mov bl, 0xA0
.some:  mov [bp+F_EBX], bl
        ret

fn_query_free:
        call free_answer
        mov ecx, 0xFFFF
        cmp eax, ecx
        jbe .l
        mov eax, ecx
.l:     cmp edx, ecx
        jbe .t
        mov edx, ecx
.t:     mov [bp+F_EAX], ax
        mov [bp+F_EDX], dx
        ret

fn_query_free32:
        call free_answer
        mov [bp+F_EAX], eax
        mov [bp+F_EDX], edx
        mov ecx, [pool_end]
        shl ecx, 10
        dec ecx
        mov [bp+F_ECX], ecx
        ret

fn_alloc:
        movzx edx, dx
fn_alloc32:
        mov si, handles
.free:  cmp byte [si+E_FLAGS], 0
        je .found
        add si, ENTRY
        cmp si, handles_end
        jb .free
        mov bl, 0xA1
        jmp fail
.found: xor di, di
        call find_space
        mov bl, 0xA0
        jc fail
        mov byte [si+E_FLAGS], 1        ; used, no locks
        mov [si+E_BASE], eax
        mov [si+E_SIZE], edx
        mov [bp+F_EDX], si
        jmp ok

fn_free:
        call checked_handle
        mov bl, 0xAB
        cmp byte [si+E_FLAGS], 1
        jne fail
        mov byte [si+E_FLAGS], 0
        jmp ok

fn_lock:
        call checked_handle
        mov bl, 0xAC
        cmp byte [si+E_FLAGS], HOLE - 1
        je fail
        inc byte [si+E_FLAGS]
        call ok
        mov eax, [si+E_BASE]
        shl eax, 10
        mov [bp+F_EBX], ax
        shr eax, 16
        mov [bp+F_EDX], ax
        ret

fn_unlock:
        call checked_handle
        mov bl, 0xAA
        cmp byte [si+E_FLAGS], 1
        je fail
        dec byte [si+E_FLAGS]
        jmp ok

; CX = handles still free.
free_handles:
        xor cx, cx
        mov si, handles
.scan:  cmp byte [si+E_FLAGS], 0
        jne .next
        inc cx
.next:  add si, ENTRY
        cmp si, handles_end
        jb .scan
        ret

; CX = free handles, BH = lock count and SI = entry of handle DX.
handle_info:
        call free_handles
        pop ax
        call checked_handle
        mov bh, [si+E_FLAGS]
        dec bh
        jmp ax

fn_handle_info:
        call handle_info
        mov bl, cl
        mov eax, [si+E_SIZE]
        cmp eax, 0xFFFF
        jbe .fit
        mov ax, 0xFFFF
.fit:   mov [bp+F_EDX], ax
        call ok
        mov [bp+F_EBX], bx
        ret

fn_handle_info32:
        call handle_info
        mov [bp+F_EBX+1], bh
        mov [bp+F_ECX], cx
        mov eax, [si+E_SIZE]
        mov [bp+F_EDX], eax
        jmp ok

fn_realloc:
        movzx ebx, bx
fn_realloc32:
        call checked_handle
        mov al, 0xAB
        cmp byte [si+E_FLAGS], 1
        jne .fail
        mov edx, ebx
        cmp edx, [si+E_SIZE]
        jbe .keep                       ; shrinking stays in place
        mov di, si
        mov eax, [si+E_BASE]
        push si
        call overlap                    ; in place when nothing else is there
        pop si
        jnc .keep
        xor di, di
        call find_space
        jnc .moved
        mov al, 0xA0
        jmp .fail
.moved:
        push esi
        push edi
        mov edi, eax
        shl edi, 10
        mov ecx, [si+E_SIZE]
        shl ecx, 10
        mov esi, [si+E_BASE]
        shl esi, 10
        call copy_linear
        pop edi
        pop esi
        mov [si+E_BASE], eax
.keep:  mov [si+E_SIZE], edx
        jmp ok
.fail:  mov bl, al
        jmp fail

; --- moves ---
; The move structure at the caller's DS:SI: length, source handle and
; offset, destination handle and offset. Handle 0 means a real-mode
; segment:offset.
fn_move:
        mov si, [bp+F_ESI]
        mov ds, [bp+F_DS]
        mov ecx, [si]
        mov dx, [si+4]
        mov eax, [si+6]
        mov bx, [si+10]
        mov edi, [si+12]
        push cs
        pop ds
        test cl, 1
        jnz .odd
        push bx
        mov bx, 0xA4A3
        call resolve
        pop dx
        jc .err
        mov esi, eax
        mov eax, edi
        mov bx, 0xA6A5
        call resolve
        jc .err
        mov edi, eax
        call copy_linear
        jc fail
        jmp ok
.odd:   mov bl, 0xA7
        jmp fail
.err:   jmp fail

; EAX = linear address of offset EAX in handle DX, for ECX bytes. On a bad
; handle carry and BL = BL, on a range past the block carry and BL = BH.
resolve:
        test dx, dx
        jnz .block
        push edx
        mov edx, eax
        shr edx, 16
        shl edx, 4
        movzx eax, ax
        add eax, edx
        pop edx
        clc
        ret
.block: push si
        call find_handle
        jc .bad
        push edx
        mov edx, [si+E_SIZE]
        shl edx, 10
        cmp eax, edx
        ja .range
        sub edx, eax
        cmp ecx, edx
        ja .range
        mov edx, [si+E_BASE]
        shl edx, 10
        add eax, edx
        pop edx
        pop si
        clc
        ret
.range: pop edx
        mov bl, bh
.bad:   pop si
        stc
        ret

; Copies ECX bytes (even) from linear ESI to linear EDI in pieces of at most
; 64 KB through the firmware, which keeps the gate as it found it. When the
; destination overlaps the source from above, the pieces go from the end
; down and are no longer than the distance, so no piece reads what another
; one wrote. Carry with BL = A8h for an odd such distance, A9h for a failed
; piece.
copy_linear:
        push eax
        push ecx
        push edx
        push esi
        push edi
        mov edx, edi
        sub edx, esi
        jbe .ahead
        cmp edx, ecx
        jae .ahead
        mov bl, 0xA8
        bt dx, 0
        jc .fail
        add esi, ecx
        add edi, ecx
        jmp .piece
.ahead: xor edx, edx                    ; 0: front to back
.piece: test ecx, ecx
        jz .done
        mov eax, 0x10000
        test edx, edx
        jz .limit
        cmp eax, edx
        jbe .limit
        mov eax, edx
.limit: cmp ecx, eax
        jae .full
        mov eax, ecx
.full:  sub ecx, eax
        test edx, edx
        jz .here
        sub esi, eax
        sub edi, eax
.here:  push ecx
        mov [gdt_src+2], esi            ; base bits 24-31 land on the access
        mov [gdt_dst+2], edi            ; byte, which they leave for byte 7
        mov bl, [gdt_src+5]
        mov [gdt_src+7], bl
        mov bl, [gdt_dst+5]
        mov [gdt_dst+7], bl
        mov byte [gdt_src+5], 0x93
        mov byte [gdt_dst+5], 0x93
        push esi
        push eax
        shr eax, 1
        mov cx, ax
        push cs
        pop es
        mov si, gdt
        mov ah, 0x87
        int 0x15
        pop eax
        pop esi
        pop ecx
        mov bl, 0xA9
        jc .fail
        test edx, edx
        jnz .piece
        add esi, eax
        add edi, eax
        jmp .piece
.done:                                  ; carry clear from the test
.fail:  pop edi
        pop esi
        pop edx
        pop ecx
        pop eax
        ret

; --- upper memory ---
fn_request_umb:
        xor cx, cx                      ; largest free block
        movzx ax, byte [umb_count]
        mov si, umb_table
.scan:  test ax, ax
        jz .none
        cmp byte [si+U_USED], 0
        jne .next
        mov bx, [si+U_RUN]
        cmp bx, dx
        jae .give
        cmp bx, cx
        jbe .next
        mov cx, bx
.next:  add si, UMB_ENTRY
        dec ax
        jmp .scan
.give:  mov byte [si+U_USED], 1
        call ok
        mov ax, [si+U_SEG]
        mov [bp+F_EBX], ax
        mov [bp+F_EDX], bx
        ret
.none:  mov [bp+F_EDX], cx
        mov bl, 0xB0                    ; only a smaller one
        test cx, cx
        jnz fail
        mov bl, 0xB1                    ; none at all
        jmp fail

fn_release_umb:
        call given_umb
        jc umb_bad
        mov byte [si+U_USED], 0
        jmp ok

; A block is its whole run, so it shrinks in place and grows back up to its
; run; the paragraphs it gives back stay with it, as no one else can use them.
fn_realloc_umb:
        call given_umb
        jc umb_bad
        mov ax, [si+U_RUN]
        cmp bx, ax
        jbe ok
.short: mov [bp+F_EDX], ax              ; the largest it can have
        mov bl, 0xB0
        jmp fail

umb_bad:
        mov bl, 0xB2
        jmp fail

; SI = the entry of the given-out block at segment DX; carry when none.
given_umb:
        movzx cx, byte [umb_count]
        mov si, umb_table
.scan:  jcxz .none
        cmp [si+U_SEG], dx
        jne .next
        cmp byte [si+U_USED], 0         ; (carry clear)
        jne .found
.next:  add si, UMB_ENTRY
        dec cx
        jmp .scan
.none:  stc
.found: ret

resident_end:

; ---------------------------------------------------------------------------
; Initialisation, dropped once the driver is in place.

init:   pushad
        push es
        push cs
        pop ds
        cld
        mov ax, 0x4300
        int 0x2F
        cmp al, 0x80
        jne .fresh
        mov dx, msg_twice
        mov ah, 9
        int 0x21
        les bx, [request]
        mov word [es:bx+0x0E], 0        ; nothing stays
        mov [es:bx+0x10], cs
        mov word [es:bx+3], 0x810C      ; done, general failure
        jmp .out
.fresh: call extended_size              ; EAX = KB after 1 MB
        cmp eax, 64
        jb .nomem
        mov byte [hma_present], 1
        mov dword [pool_base], 1024 + 64
        add eax, 1024
        mov [pool_end], eax
        jmp .hook
.nomem: mov dx, msg_nomem
        mov ah, 9
        int 0x21
        mov dword [pool_base], 1024
        mov dword [pool_end], 1024
.hook:  les bx, [request]
        les di, [es:bx+0x12]            ; the DEVICE= line
        mov edx, 'KBC'
        call has_switch
        setc [kbc_only]
        mov edx, 'UMB'
        call has_switch
        jnc .noumb
        call find_upper
.noumb: xor ax, ax
        mov es, ax
        cli
        mov eax, [es:0x2F*4]
        mov [old_2f], eax
        mov eax, [es:0x15*4]
        mov [old_15], eax
        mov word [es:0x2F*4], int_2f
        mov [es:0x2F*4+2], cs
        mov word [es:0x15*4], int_15
        mov [es:0x15*4+2], cs
        sti
        call report
        les bx, [request]
        mov word [es:bx+0x0E], resident_end
        mov [es:bx+0x10], cs
.out:   pop es
        popad
        jmp interrupt.out

; EAX = KB of extended memory from 1 MB: the firmware's memory map first,
; then E801h, then 88h. A gap in the map (the frame buffer of a VL-Bus card
; at 14 or 15 MB, say) becomes a block of no handle, so no block covers it.
extended_size:
        xor ebx, ebx
.e820:  push cs
        pop es
        mov di, e820_entry
        mov eax, 0xE820
        mov ecx, 20
        mov edx, 0x534D4150             ; 'SMAP'
        int 0x15
        jc .mapped
        cmp eax, 0x534D4150
        jne .mapped
        cmp dword [e820_entry+16], 1    ; usable RAM
        jne .next
        cmp dword [e820_entry+4], 0     ; starts above 4 GB
        jne .next
        mov eax, [e820_entry]
        mov ecx, [e820_entry+8]
        cmp dword [e820_entry+12], 0
        jne .cap4
        add ecx, eax
        jc .cap4
        cmp ecx, 0xFFFFF000
        jbe .end
.cap4:  mov ecx, 0xFFFFF000
.end:   cmp ecx, 0x100000
        jbe .next                       ; all below 1 MB
        mov edx, [ram_end]
        test edx, edx
        jnz .above
        cmp eax, 0x100000               ; the first piece must hold 1 MB
        ja .next
        mov [ram_end], ecx
        jmp .next
.above: cmp eax, edx
        jb .next                        ; overlaps what we have: left out
        je .join
        mov si, [hole_slot]
        cmp si, handles_end - 2 * ENTRY
        jb .next                        ; more gaps than slots: left out
        mov byte [si+E_FLAGS], HOLE
        shr edx, 10
        mov [si+E_BASE], edx
        push eax
        add eax, 1023
        shr eax, 10
        sub eax, edx
        mov [si+E_SIZE], eax
        pop eax
        sub word [hole_slot], ENTRY
.join:  mov [ram_end], ecx
.next:  test ebx, ebx
        jnz .e820
.mapped:
        mov eax, [ram_end]
        test eax, eax
        jz .e801
        sub eax, 0x100000
        shr eax, 10
        jmp .cap
.e801:  xor cx, cx
        xor dx, dx
        mov ax, 0xE801
        int 0x15
        jc .old
        jcxz .ax
        mov ax, cx
        mov bx, dx
.ax:    movzx eax, ax
        test eax, eax
        jz .old
        cmp eax, 15 * 1024
        jb .cap
        movzx ebx, bx
        shl ebx, 6
        add eax, ebx
        jmp .cap
.old:   mov ah, 0x88
        int 0x15
        jc .zero
        movzx eax, ax
        jmp .cap
.zero:  xor eax, eax
.cap:   ret

; Carry when the DEVICE= line at ES:DI has the switch /xxx whose three
; capital letters are in EDX (/UMB, /KBC).
has_switch:
        push di
.skip:  mov al, [es:di]             ; past the driver's own path
        cmp al, ' '
        jbe .args
        inc di
        jmp .skip
.args:  mov al, [es:di]
        cmp al, 13
        je .no
        cmp al, 10
        je .no
        test al, al
        jz .no
        cmp al, '/'
        jne .step
        mov eax, [es:di+1]
        and eax, 0x00DFDFDF
        cmp eax, edx
        jne .step
        mov al, [es:di+4]
        cmp al, ' '
        ja .step
        stc
        pop di
        ret
.step:  inc di
        jmp .args
.no:    clc
        pop di
        ret

; Finds the 4 KB pages of C8000h-EFFFFh that hold RAM and no option ROM
; (the firmware also marks the upper memory it keeps for itself with a ROM
; header) and makes runs of them into UMBs.
find_upper:
        call scan_roms
        ; Runs of free RAM pages.
        mov ax, 0xC800
        xor bx, bx                      ; start of the open run, 0 for none
.page:  cmp ax, 0xF000
        jae .close
        call page_bit
        test [page_taken+si], dl
        jnz .end
        call page_is_ram
        jnc .end
        test bx, bx
        jnz .step
        mov bx, ax
        jmp .step
.end:   call close_run
.step:  add ax, 0x100
        jmp .page
.close: call close_run
        ret

; Ends the run from BX (when open) at AX.
close_run:
        test bx, bx
        jz .done
        movzx si, byte [umb_count]
        cmp si, UMB_MAX
        jae .drop
        imul si, si, UMB_ENTRY
        mov [umb_table+si+U_SEG], bx
        mov cx, ax
        sub cx, bx
        mov [umb_table+si+U_RUN], cx
        mov byte [umb_table+si+U_USED], 0
        inc byte [umb_count]
.drop:  xor bx, bx
.done:  ret

; Carry when the page at segment AX keeps what is written at both its ends.
page_is_ram:
        push es
        push bx
        push cx
        mov es, ax
        mov bx, 0
        call .cell
        jnc .no
        mov bx, 0x0FFE
        call .cell
.no:    pop cx
        pop bx
        pop es
        ret
.cell:  mov cx, [es:bx]
        mov word [es:bx], 0x5AA5
        cmp word [es:bx], 0x5AA5
        jne .not
        mov word [es:bx], 0xA55A
        cmp word [es:bx], 0xA55A
        jne .not
        mov [es:bx], cx
        stc
        ret
.not:   mov [es:bx], cx
        clc
        ret

; The start-up report: extended memory, the gate and the upper memory.
report: call free_sizes
        mov eax, edx
        mov di, msg_kb
        call decimal
        mov dx, msg_xms
        mov ah, 9
        int 0x21
        cmp byte [umb_count], 0
        jne .umb
        les bx, [request]
        les di, [es:bx+0x12]
        mov edx, 'UMB'
        call has_switch
        jnc .done
        mov dx, msg_noumb
        mov ah, 9
        int 0x21
        jmp .done
.umb:   xor eax, eax
        movzx cx, byte [umb_count]
        mov si, umb_table
.sum:   movzx edx, word [si+U_RUN]
        add eax, edx
        add si, UMB_ENTRY
        loop .sum
        shr eax, 6                      ; paragraphs to KB
        mov di, msg_umbkb
        call decimal
        mov dx, msg_umb
        mov ah, 9
        int 0x21
.done:  ret

%include "upper.inc"

msg_twice:      db "KRVXMS: an XMS driver is already loaded", 13, 10, "$"
msg_nomem:      db "KRVXMS: no extended memory", 13, 10, "$"
msg_xms:        db "KRVXMS: XMS 3.0, "
msg_kb:         db "        KB free, high memory area", 13, 10, "$"
msg_umb:        db "KRVXMS: upper memory"
msg_umbkb:      db "        KB", 13, 10, "$"
msg_noumb:      db "KRVXMS: no upper memory RAM on this board, XMS only", 13, 10, "$"
e820_entry:     times 20 db 0
ram_end:        dd 0
hole_slot:      dw handles_end - ENTRY
page_taken:     times 6 db 0            ; 48 pages of 4 KB from C0000h
