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

%include "dostool.inc"

        dd 0xFFFFFFFF                   ; next driver
        dw 0xA000                       ; character device, output until busy
        dw strategy
        dw interrupt
        db "XMSXXXX0"

%include "xmscore.inc"

request:        dd 0

        DRIVER_STRATEGY
        DRIVER_INTERRUPT init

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
        call print
        les bx, [request]
        DRIVER_KEEP es:bx, 0            ; nothing stays
        mov word [es:bx+3], 0x810C      ; done, general failure
        jmp .out
.fresh: call xms_setup
        jnc .hook
        mov dx, msg_nomem
        call print
.hook:  les bx, [request]
        les di, [es:bx+0x12]            ; the DEVICE= line
        mov edx, 'KBC'
        call has_switch
        setc [kbc_only]
        mov edx, 'UMB'
        call has_switch
        jnc .noumb
        call find_upper
.noumb: call xms_hook
        call report
        les bx, [request]
        DRIVER_KEEP es:bx, resident_end
.out:   pop es
        popad
        jmp interrupt.out

%include "xmsinit.inc"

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
        call print
        cmp byte [umb_count], 0
        jne .umb
        les bx, [request]
        les di, [es:bx+0x12]
        mov edx, 'UMB'
        call has_switch
        jnc .done
        mov dx, msg_noumb
        call print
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
        call print
.done:  ret

        PRINT_ROUTINE

%include "upper.inc"

msg_twice:      db "KRVXMS: an XMS driver is already loaded", 13, 10, "$"
msg_nomem:      db "KRVXMS: no extended memory", 13, 10, "$"
msg_xms:        db "KRVXMS: XMS 3.0, "
msg_kb:         db "        KB free, high memory area", 13, 10, "$"
msg_umb:        db "KRVXMS: upper memory"
msg_umbkb:      db "        KB", 13, 10, "$"
msg_noumb:      db "KRVXMS: no upper memory RAM on this board, XMS only", 13, 10, "$"
page_taken:     times 6 db 0            ; 48 pages of 4 KB from C0000h
