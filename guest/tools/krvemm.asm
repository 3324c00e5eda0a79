; output: KRVEMM.SYS
; Expanded and upper memory manager, loaded over an XMS driver or, when none
; is loaded, with an XMS 3.0 manager of its own (the one of KRVXMS.SYS, A20
; gate, high memory area and all, kept resident with it): it takes a
; block of extended memory, turns on paging and runs DOS and its programs in
; virtual-8086 mode with IOPL 3. From that block it maps RAM into every free
; 4 KB page of C8000h-EFFFFh and gives it to DOS as upper memory blocks
; through the XMS UMB functions, and it offers LIM EMS 4.0 over INT 67h with
; 16 KB pages and a 64 KB page frame.
;
; Command line: NOEMS (upper memory only), MONO (B0000h-B7FFFh becomes upper
; memory as well when nothing answers there: safe as long as no program
; puts the VGA into monochrome text mode 7 or its 128 KB memory map),
; FRAME=NONE or FRAME=seg (C000 to
; E000 on a 16 KB boundary; default: the first free 64 KB from C0000h), and
; a number: the KB of expanded memory (default: all the free extended memory
; but 1 MB, at most 32 MB).
;
; The monitor: software interrupts 10h-FFh come to it through gates open to
; ring 3, 00h-0Fh through the #GP their closed gates raise (those vectors
; also carry the hardware interrupts of the first PIC and the processor's
; exceptions, which it tells apart by whether the processor pushed an error
; code); all are reflected to the real-mode vectors. It serves INT 15h
; AH=87h itself, rests the processor on HLT, keeps A20 as the guest sets it
; by trapping ports 92h and 64h (and 60h after a D1h command) and wrapping the
; first 64 KB above 1 MB in the page table, and reports a program's fault
; with its CS:IP and ends the program. A privileged instruction in the
; firmware's segment (its reset path after Ctrl+Alt+Del) resets the machine.
        bits 16
        cpu 386
        org 0

%include "dostool.inc"

; The system area: 64 KB of the extended block, seen at SYS_LIN.
SYS_LIN         equ 0x120000
PD_OFF          equ 0x0000
PT_OFF          equ 0x1000
TSS_OFF         equ 0x2000
BITMAP_OFF      equ TSS_OFF + 0x68
GDT_OFF         equ 0x4100
IDT_OFF         equ 0x4200
PM_OFF          equ 0x5000
PM_LIMIT        equ 0xF000              ; code and tables; the stack above
SYS_KB          equ 68                  ; the area and the junk page
PT_LIN          equ SYS_LIN + PT_OFF
BITMAP_LIN      equ SYS_LIN + BITMAP_OFF
TOP             equ SYS_LIN + 0x10000
WIN_A           equ 0x3FE000            ; copy windows
WIN_B           equ 0x3FF000

; The V86 frame at the top of the ring-0 stack.
V_EIP           equ TOP - 36
V_CS            equ TOP - 32
V_FL            equ TOP - 28
V_ESP           equ TOP - 24
V_SS            equ TOP - 20
V_ES            equ TOP - 16
V_DS            equ TOP - 12
ERR_CODE        equ TOP - 40
; Depth of ESP after the stub's vector push and pushad.
DEPTH_PLAIN     equ 72
DEPTH_ERROR     equ 76
DEPTH_HALTED    equ 84                  ; arrived during the monitor's HLT

; The saved registers (pushad) from EBP.
R_EDI           equ 0
R_ESI           equ 4
R_EBX           equ 16
R_EDX           equ 20
R_ECX           equ 24
R_EAX           equ 28
R_VEC           equ 32

SEL_CODE        equ 0x08
SEL_DATA        equ 0x10
SEL_TSS         equ 0x18

MAX_H           equ 255
H_SIZE          equ 32
H_USED          equ 0
H_SAVED         equ 1
H_START         equ 2
H_COUNT         equ 4
H_NAME          equ 6
H_SAVE          equ 14
MAX_PAGES       equ 2048
NPHYS           equ 4
VCPI_PTES       equ 0x130                ; the first 1 MB, the HMA and our area
CTX_SIZE        equ NPHYS * 4 + 2
CTX_MAGIC       equ 0x4B52

UPPER_MAX         equ 8
UPPER_ENTRY       equ 6                   ; segment, paragraphs, paragraphs given

; Where a monitor label lies in the system area.
%define AREA(x) ((x) - pm_start + PM_OFF)

; ---------------------------------------------------------------------------
; Resident real-mode part.
        dd 0xFFFFFFFF
        dw 0x8000                       ; character device
        dw strategy
        dw interrupt
dev_name:
        db "EMMXXXX0"

request:        dd 0
xms_next:       dd 0                    ; the XMS entry after our hook
upper_count:      db 0
upper_table:      times UPPER_MAX * UPPER_ENTRY db 0

        DRIVER_STRATEGY
        DRIVER_INTERRUPT init

; INT 67h lands here when a program that hooked it passes the call on; the
; HLT takes it to the monitor, which answers and steps past it.
ems_stub:
        hlt
        iret

; A routine that INT 67h AH=56h called returns here; the HLT takes it to the
; monitor, which maps the caller's old pages back and returns to it.
ems_call_back:
        hlt

; The XMS entry with the upper memory functions in front.
umb_entry:
        cmp ah, 0x10
        je umb_request
        cmp ah, 0x11
        je umb_release
        cmp ah, 0x12
        je umb_resize
        jmp far [cs:xms_next]

; DX paragraphs: the first free run that holds them, given whole.
umb_request:
        push si
        push cx
        xor bx, bx                      ; largest free run
        mov si, upper_table
        movzx cx, byte [cs:upper_count]
        jcxz .none
.scan:  cmp word [cs:si+4], 0
        jne .next
        mov ax, [cs:si+2]
        cmp ax, dx
        jae .give
        cmp ax, bx
        jbe .next
        mov bx, ax
.next:  add si, UPPER_ENTRY
        loop .scan
.none:  mov dx, bx
        xor ax, ax
        mov bl, 0xB0
        test dx, dx
        jnz .out
        mov bl, 0xB1
.out:   pop cx
        pop si
        retf
.give:  mov [cs:si+4], ax
        mov bx, [cs:si]
        mov dx, ax
        mov ax, 1
        jmp .out

umb_release:
        push si
        call umb_find
        jc .bad
        mov word [cs:si+4], 0
        mov ax, 1
        pop si
        retf
.bad:   xor ax, ax
        mov bl, 0xB2
        pop si
        retf

; BX = new size of the block at DX: within its run it is kept.
umb_resize:
        push si
        call umb_find
        jc umb_release.bad
        cmp bx, [cs:si+2]
        ja .big
        test bx, bx
        jnz .set
        inc bx
.set:   mov [cs:si+4], bx
        mov ax, 1
        pop si
        retf
.big:   mov dx, [cs:si+2]
        xor ax, ax
        mov bl, 0xB0
        pop si
        retf

; SI = the given run at segment DX, carry when there is none.
umb_find:
        push cx
        mov si, upper_table
        movzx cx, byte [cs:upper_count]
        jcxz .no
.scan:  cmp [cs:si], dx
        jne .next
        cmp word [cs:si+4], 0
        jne .yes
.next:  add si, UPPER_ENTRY
        loop .scan
.no:    stc
        pop cx
        ret
.yes:   clc
        pop cx
        ret

; The monitor sends a faulting program here, on a stack of our own.
fault_stub:
        push cs
        pop ds
        mov dx, msg_fault
        mov ah, 9
        int 0x21
        mov ax, 0x4CFF
        int 0x21
        jmp fault_stub

msg_fault:      db "KRVEMM: exception "
msg_fault_vec:  db "00 at "
msg_fault_cs:   db "0000:"
msg_fault_ip:   db "0000, program ended", 13, 10, "$"
                align 2
                times 96 db 0
fault_stack:
resident_end:                           ; over another XMS driver

%include "xmscore.inc"
xms_resident_end:                       ; with our own XMS

; ---------------------------------------------------------------------------
; Start-up (real mode, then V86 mode from v86_resume on).
init:   pushad
        push es
        push cs
        pop ds
        cld
        smsw ax
        test al, 1
        jz .real
        mov dx, msg_pm
        jmp refuse
.real:  xor ax, ax
        mov es, ax
        les bx, [es:0x67*4]
        cmp dword [es:10], 'EMMX'
        jne .first
        cmp dword [es:14], 'XXX0'
        jne .first
        mov dx, msg_twice
        jmp refuse
.first: mov ax, 0x4300
        int 0x2F
        cmp al, 0x80
        je .xms
        ; No XMS driver: ours serves DOS and us, and stays with us.
        call xms_setup
        mov dx, msg_nomem
        jc refuse
        mov byte [own_xms], 1
        mov word [xms_call], xms_entry
        mov [xms_call+2], cs
        mov word [keep_end], xms_resident_end
        jmp .entry
.xms:   mov ax, 0x4310
        int 0x2F
        mov [xms_call], bx
        mov [xms_call+2], es
.entry:
        les bx, [request]
        les di, [es:bx+0x12]
        call parse_line
        call scan_roms
        call choose_frame
        call plan_upper
        call plan_sizes
        jc refuse
        ; The block, locked for its physical address.
        mov ah, 0x09
        mov dx, [block_kb]
        call far [xms_call]
        test ax, ax
        jz .nomem
        mov [xms_handle], dx
        mov ah, 0x0C
        call far [xms_call]
        test ax, ax
        jnz .locked
        mov dx, [xms_handle]
        mov ah, 0x0A
        call far [xms_call]
.nomem: mov dx, msg_nomem
        jmp refuse
.locked:
        mov [block_phys], bx
        mov [block_phys+2], dx
        mov eax, [block_phys]
        add eax, 0xFFF
        and eax, 0xFFFFF000
        mov [sys_phys], eax
        call build_area
        jc refuse
        call a20_hardware_on
        jnc .a20
        mov dx, msg_a20
        jmp refuse_free
.a20:   ; From here to the switch SS:SP stay as V86 mode resumes with.
        push es
        mov es, [area_seg]
        mov [es:AREA(resume_ss)], ss
        mov [es:AREA(resume_sp)], sp
        pop es
        push es
        mov ah, 0x0B                    ; the area into the block
        mov si, move_area
        call far [xms_call]
        pop es
        test ax, ax
        jnz .moved
        mov dx, msg_nomem
        jmp refuse_free
.moved: call hook_vectors
        push es                         ; the SP recorded above
        cli
        o32 lgdt [gdtr]
        o32 lidt [idtr]
        mov eax, [sys_phys]
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000001
        mov cr0, eax
        jmp dword SEL_CODE:pm_entry

v86_resume:
        pop es
        sti
        call report
        les bx, [request]
        mov ax, [keep_end]
        DRIVER_KEEP es:bx, ax
        pop es
        popad
        jmp interrupt.out

; The block is given back when the start fails after it was taken.
refuse_free:
        push dx
        mov dx, [xms_handle]
        mov ah, 0x0D
        call far [xms_call]
        mov dx, [xms_handle]
        mov ah, 0x0A
        call far [xms_call]
        pop dx
refuse: call print
        les bx, [request]
        DRIVER_KEEP es:bx, 0            ; nothing stays
        mov word [es:bx+3], 0x810C      ; done, general failure
        pop es
        popad
        jmp interrupt.out

; The DEVICE= line at ES:DI: NOEMS, FRAME=NONE, FRAME=seg, a number of KB.
parse_line:
.path:  mov al, [es:di]
        cmp al, ' '
        jbe .tok
        inc di
        jmp .path
.tok:   mov al, [es:di]
        cmp al, ' '
        je .blank
        cmp al, 9
        je .blank
        cmp al, '/'
        je .blank
        cmp al, ' '
        jb .done
        cmp al, '0'
        jb .word
        cmp al, '9'
        ja .word
        xor edx, edx
.dec:   movzx eax, byte [es:di]
        sub al, '0'
        jb .decend
        cmp al, 9
        ja .decend
        imul edx, edx, 10
        add edx, eax
        inc di
        cmp edx, 0x100000
        jb .dec
.decend:
        mov [ems_req], edx
        mov byte [ems_given], 1
        jmp .skip
.word:  mov si, w_noems
        call match
        jnc .frame
        mov byte [noems], 1
        jmp .skip
.frame: mov si, w_mono
        call match
        jnc .frame2
        mov byte [mono], 1
        jmp .skip
.frame2:
        mov si, w_frame
        call match
        jnc .skip
        mov si, w_none
        call match
        jnc .hex
        mov byte [frame_req], 1         ; none
        jmp .skip
.hex:   xor dx, dx
        mov cx, 4
.digit: mov al, [es:di]
        call hex_digit
        jc .skip
        shl dx, 4
        or dl, al
        inc di
        loop .digit
        mov [frame_seg_req], dx
        mov byte [frame_req], 2
        jmp .skip
.blank: inc di
        jmp .tok
.skip:  mov al, [es:di]
        cmp al, ' '
        jbe .tok
        inc di
        jmp .skip
.done:  ret

; Carry and DI past it when the text at ES:DI starts with the upper-case
; word at DS:SI (zero-terminated), in any case.
match:  push di
.c:     lodsb
        test al, al
        jz .yes
        mov ah, [es:di]
        cmp ah, 'a'
        jb .cmp
        cmp ah, 'z'
        ja .cmp
        sub ah, 0x20
.cmp:   cmp ah, al
        jne .no
        inc di
        jmp .c
.yes:   add sp, 2
        stc
        ret
.no:    pop di
        clc
        ret

        HEX_DIGIT
        PRINT_ROUTINE

; Carry when the 16 pages from segment AX are all free.
frame_free:
        push ax
        push cx
        mov cx, 16
.p:     call page_bit
        test [page_taken+si], dl
        jnz .no
        add ax, 0x100
        loop .p
        pop cx
        pop ax
        stc
        ret
.no:    pop cx
        pop ax
        clc
        ret

choose_frame:
        cmp byte [noems], 0
        jne .none
        cmp byte [frame_req], 1
        je .none
        cmp byte [frame_req], 2
        jne .auto
        mov ax, [frame_seg_req]
        test ax, 0x3FF
        jnz .bad
        cmp ax, 0xC000
        jb .bad
        cmp ax, 0xE000
        ja .bad
        call frame_free
        jnc .bad
        mov [frame_seg], ax
        ret
.bad:   mov dx, msg_badframe
        call print
.auto:  mov ax, 0xC000
.try:   call frame_free
        jc .got
        add ax, 0x400
        cmp ax, 0xE000
        jbe .try
        mov dx, msg_noframe
        call print
.none:  xor ax, ax
.got:   mov [frame_seg], ax
        ret

; The free pages of C8000h-EFFFFh outside the frame become runs of UMBs,
; and with MONO the monochrome text area B0000h-B7FFFh when it is free.
plan_upper:
        xor bx, bx                      ; open run's segment, 0 for none
        cmp byte [mono], 0
        je .high
        call mono_free
        jnc .high
        mov ax, 0xB000
.mono:  call add_upper
        add ax, 0x100
        cmp ax, 0xB800
        jb .mono
        call close_run
.high:  mov ax, 0xC800
.page:  cmp ax, 0xF000
        jae .close
        call page_bit
        test [page_taken+si], dl
        jnz .end
        mov cx, [frame_seg]
        jcxz .free
        cmp ax, cx
        jb .free
        add cx, 0x1000
        cmp ax, cx
        jb .end
.free:  call add_upper
        jmp .step
.end:   call close_run
.step:  add ax, 0x100
        jmp .page
.close: call close_run
        ret

; The page at segment AX gets RAM and joins the open run (from BX).
add_upper:
        movzx si, byte [umb_pages]
        mov [umb_list+si], ah           ; linear page number
        inc byte [umb_pages]
        test bx, bx
        jnz .open
        mov bx, ax
.open:  ret

; Carry when B0000h-B7FFFh is free: the firmware reports no monochrome
; display and no memory there keeps what is written (no monochrome card,
; and the VGA does not decode it in the mode it is in).
mono_free:
        push es
        xor ax, ax
        mov es, ax
        mov al, [es:0x410]
        and al, 0x30
        cmp al, 0x30
        je .no
        mov ax, 0xB000
.page:  mov es, ax
        mov cx, [es:0]
        mov word [es:0], 0x5AA5
        cmp word [es:0], 0x5AA5
        mov [es:0], cx
        je .no
        add ax, 0x100
        cmp ax, 0xB800
        jb .page
        pop es
        stc
        ret
.no:    pop es
        clc
        ret

close_run:
        test bx, bx
        jz .done
        movzx si, byte [upper_count]
        cmp si, UPPER_MAX
        jae .drop
        imul si, si, UPPER_ENTRY
        mov [upper_table+si], bx
        mov cx, ax
        sub cx, bx
        mov [upper_table+si+2], cx
        mov word [upper_table+si+4], 0
        inc byte [upper_count]
.drop:  xor bx, bx
.done:  ret

; The block's size in KB: the system area, the upper pages and the pool.
; Carry with DX = a message when there is not enough extended memory.
plan_sizes:
        mov ah, 0x08
        call far [xms_call]
        movzx eax, ax                   ; largest free block in KB
        movzx ecx, byte [umb_pages]
        shl ecx, 2
        add ecx, SYS_KB + 4
        mov dx, msg_nomem
        cmp eax, ecx
        jb .fail
        sub eax, ecx                    ; room for the pool
        xor edx, edx
        cmp byte [noems], 0
        jne .size
        mov edx, [ems_req]
        cmp byte [ems_given], 0
        jne .given
        mov edx, eax
        cmp edx, 2048
        jb .given
        sub edx, 1024
.given: cmp edx, eax
        jbe .cap
        mov edx, eax
.cap:   cmp edx, MAX_PAGES * 16
        jbe .size
        mov edx, MAX_PAGES * 16
.size:  shr edx, 4
        mov [ems_pages], dx
        shl edx, 4
        add ecx, edx
        mov [block_kb], cx
        clc
        ret
.fail:  stc
        ret

; Builds the system area in conventional memory after this image, where
; DOS leaves the memory free while a driver starts. Carry with DX = a
; message when there is no room.
build_area:
        mov ax, section.pm.start
        add ax, pm_end - pm_start + 15
        shr ax, 4
        mov bx, cs
        add ax, bx
        inc ax
        mov [area_seg], ax
        les bx, [request]
        mov cx, [es:bx+0x10]            ; the end of the free memory, when given
        jcxz .room
        mov dx, ax
        add dx, 0x1000
        jc .full
        cmp cx, dx
        jae .room
.full:  mov dx, msg_noroom
        stc
        ret
.room:  mov es, [area_seg]
        xor di, di
        xor ax, ax
        mov cx, 0x8000
        rep stosw
        ; The page directory and the table of the first 4 MB.
        mov eax, [sys_phys]
        add eax, PT_OFF + 7
        mov [es:PD_OFF], eax
        mov di, PT_OFF
        mov eax, 7
        mov cx, 0x110                   ; 1 MB and the HMA, as they are
.ident: stosd
        add eax, 0x1000
        loop .ident
        mov eax, [sys_phys]             ; overruns of V86 pointers: junk
        add eax, 0x10000 + 3
        mov cx, 0x10
        rep stosd
        mov eax, [sys_phys]             ; the system area
        or eax, 3
        mov cx, 0x10
.sys:   stosd
        add eax, 0x1000
        loop .sys
        ; The upper memory pages.
        mov eax, [sys_phys]
        add eax, SYS_KB * 1024 + 7
        movzx cx, byte [umb_pages]
        xor si, si
        jcxz .noumb
.umb:   movzx di, byte [umb_list+si]
        shl di, 2
        mov [es:PT_OFF+di], eax
        add eax, 0x1000
        inc si
        loop .umb
.noumb: and eax, 0xFFFFF000
        push eax
        ; The task state segment and its I/O bitmap.
        mov dword [es:TSS_OFF+4], TOP
        mov word [es:TSS_OFF+8], SEL_DATA
        mov word [es:TSS_OFF+0x66], 0x68
        or byte [es:BITMAP_OFF + 0x64/8], 1 << (0x64 & 7)
        or byte [es:BITMAP_OFF + 0x92/8], 1 << (0x92 & 7)
        mov byte [es:BITMAP_OFF + 0x2000], 0xFF
        ; The descriptor tables.
        mov di, GDT_OFF + 8
        mov dword [es:di], 0x0000FFFF   ; flat code
        mov dword [es:di+4], 0x00CF9A00
        mov dword [es:di+8], 0x0000FFFF ; flat data
        mov dword [es:di+12], 0x00CF9200
        mov word [es:di+16], 0x2068     ; the TSS
        mov dword [es:di+18], SYS_LIN + TSS_OFF
        mov byte [es:di+21], 0x89
        mov di, IDT_OFF
        mov eax, stubs
        xor cx, cx
.gate:  mov [es:di], ax
        mov word [es:di+2], SEL_CODE
        mov word [es:di+4], 0x8E00      ; ring 0 only below 10h
        cmp cx, 0x10
        jb .closed
        mov byte [es:di+5], 0xEE
.closed:
        push eax
        shr eax, 16
        mov [es:di+6], ax
        pop eax
        add eax, 8
        add di, 8
        inc cx
        cmp cx, 256
        jb .gate
        mov si, hot_gates
.hot:   lodsb
        movzx bx, al
        shl bx, 3
        lodsd
        mov [es:IDT_OFF+bx], ax
        shr eax, 16
        mov [es:IDT_OFF+bx+6], ax
        cmp si, hot_gates_end
        jb .hot
        ; The monitor's code and data.
        mov si, section.pm.start
        mov di, PM_OFF
        mov cx, pm_end - pm_start
        rep movsb
        pop eax
        mov [es:AREA(pool_phys)], eax
        mov eax, [sys_phys]
        mov [es:AREA(cr3_value)], eax
        mov ax, cs
        mov [es:AREA(res_seg)], ax
        mov ax, [frame_seg]
        mov [es:AREA(frame_seg_pm)], ax
        mov ax, [ems_pages]
        mov [es:AREA(total_pages)], ax
        mov [es:AREA(free_pages)], ax
        mov al, [noems]
        mov [es:AREA(no_ems)], al
        call is_486
        mov [es:AREA(has_invlpg)], al
        mov eax, [es:AREA(pool_phys)]
        or al, 7
        mov [es:AREA(ems_fast.pool_pte)], eax
        movzx eax, word [frame_seg]
        shr eax, 6                      ; its first page's entry
        add eax, PT_LIN
        mov [es:AREA(ems_fast.frame_pte)], eax
        ; INT 67h AH=44h on the short way, with INVLPG, EMS and a frame.
        cmp byte [es:AREA(has_invlpg)], 0
        je .long44
        cmp byte [noems], 0
        jne .long44
        cmp word [frame_seg], 0
        je .long44
        mov eax, ems_fast
        mov [es:IDT_OFF + 0x67*8], ax
        shr eax, 16
        mov [es:IDT_OFF + 0x67*8 + 6], ax
.long44:
        mov ax, cs
        mov [es:AREA(ems_vector)+2], ax
        mov word [es:AREA(ems_vector)], ems_stub
        mov eax, [es:AREA(ems_vector)]
        mov [es:AREA(ems_fast.vector)], eax
        mov byte [es:AREA(ems_handles) + H_USED], 1    ; the system handle
        mov di, AREA(phys_map)
        mov ax, 0xFFFF
        mov cx, NPHYS * 2
        rep stosw
        ; The move of the area into the block.
        mov eax, [sys_phys]
        sub eax, [block_phys]
        mov [move_dst_off], eax
        mov ax, [xms_handle]
        mov [move_dst], ax
        mov ax, [area_seg]
        mov [move_src_off+2], ax
        push cs
        pop es
        clc
        ret

; AL = 1 on a 486 or later: the flags' alignment check bit can be set.
is_486: pushfd
        pop eax
        mov ecx, eax
        xor eax, 0x40000
        push eax
        popfd
        pushfd
        pop eax
        push ecx
        popfd
        xor eax, ecx
        shr eax, 18
        and al, 1
        ret

; Opens the A20 gate (port 92h, else the keyboard controller); the gate's
; state before is what the guest keeps seeing. Carry when it stays shut.
a20_hardware_on:
        call a20_probe
        setc al
        mov es, [area_seg]
        mov [es:AREA(v_a20)], al
        push cs
        pop es
        jc .done
        mov es, [area_seg]              ; shut: the HMA shows the first 64 KB
        mov di, PT_OFF + 0x100 * 4
        mov eax, 7
        mov cx, 16
.wrap:  stosd
        add eax, 0x1000
        loop .wrap
        push cs
        pop es
        in al, 0x92
        or al, 2
        and al, 0xFE
        out 0x92, al
        call a20_probe
        jc .done
        call kbc_wait
        mov al, 0xD1
        out 0x64, al
        call kbc_wait
        mov al, 0xDF
        out 0x60, al
        call kbc_wait
        call a20_probe
.done:  cmc
        ret

; Carry when A20 is open: 0:80h and FFFF:90h are not the same cell.
a20_probe:
        push ds
        push es
        xor ax, ax
        mov ds, ax
        dec ax
        mov es, ax
        mov eax, [0x80]
        push eax
        mov cx, 0x100
.try:   inc dword [0x80]
        mov eax, [0x80]
        cmp eax, [es:0x90]
        jne .open
        loop .try
        pop eax
        mov [0x80], eax
        pop es
        pop ds
        clc
        ret
.open:  pop eax
        mov [0x80], eax
        pop es
        pop ds
        stc
        ret

kbc_wait:
        mov cx, 0xFFFF
.poll:  in al, 0x64
        test al, 2
        jz .ok
        loop .poll
.ok:    ret

; INT 67h to the stub, our XMS (when it is ours) to INT 2Fh and 15h, and
; the XMS entry hooked for the UMB functions.
hook_vectors:
        cmp byte [own_xms], 0
        je .ems
        call xms_hook
.ems:   xor ax, ax
        mov es, ax
        cli
        mov word [es:0x67*4], ems_stub
        mov [es:0x67*4+2], cs
        sti
        cmp byte [noems], 0
        je .name
        mov byte [dev_name+3], 'Q'      ; no EMS: programs must not find it
.name:  cmp byte [upper_count], 0
        je .done
        les bx, [xms_call]
.follow:
        cmp byte [es:bx], 0xEA
        jne .patch
        les bx, [es:bx+1]
        jmp .follow
.patch: cmp byte [es:bx], 0xEB
        jne .nohook
        lea ax, [bx+5]
        mov [xms_next], ax
        mov [xms_next+2], es
        cli
        mov byte [es:bx], 0xEA
        mov word [es:bx+1], umb_entry
        mov [es:bx+3], cs
        sti
        jmp .done
.nohook:
        mov byte [upper_count], 0
        mov dx, msg_nohook
        call print
.done:  push cs
        pop es
        ret

report: cmp byte [own_xms], 0
        je .ems
        call free_sizes                 ; EDX = all free KB
        mov eax, edx
        mov di, msg_xms_kb
        call decimal
        mov dx, msg_xms
        call print
.ems:   movzx eax, word [ems_pages]
        shl eax, 4
        mov di, msg_ems_kb
        call decimal
        mov ax, [frame_seg]
        mov di, msg_ems_frame
        call hex4
        mov dx, msg_ems
        cmp byte [noems], 0
        jne .upper
        cmp word [frame_seg], 0
        jne .print
        mov dx, msg_ems_noframe
.print: call print
.upper: movzx eax, byte [umb_pages]
        shl eax, 2
        mov di, msg_umb_kb
        call decimal
        mov dx, msg_umb
        call print
        ret

; AX as four hex digits at DS:DI.
hex4:   push cs
        pop es
        mov cx, 4
.d:     rol ax, 4
        push ax
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .o
        add al, 7
.o:     stosb
        pop ax
        loop .d
        ret

%include "upper.inc"
%include "xmsinit.inc"

msg_pm:         db "KRVEMM: the processor already runs in protected mode, not loaded", 13, 10, "$"
msg_twice:      db "KRVEMM: an expanded memory manager is already loaded", 13, 10, "$"
msg_nomem:      db "KRVEMM: not enough extended memory, not loaded", 13, 10, "$"
msg_noroom:     db "KRVEMM: not enough conventional memory to start, not loaded", 13, 10, "$"
msg_a20:        db "KRVEMM: the A20 gate does not open, not loaded", 13, 10, "$"
msg_badframe:   db "KRVEMM: that page frame is not free, looking for one", 13, 10, "$"
msg_noframe:    db "KRVEMM: no free 64 KB for a page frame", 13, 10, "$"
msg_nohook:     db "KRVEMM: the XMS entry cannot be hooked, no upper memory", 13, 10, "$"
msg_ems:        db "KRVEMM: EMS 4.0, "
msg_ems_kb:     db "        KB, page frame at "
msg_ems_frame:  db "0000", 13, 10, "$"
msg_ems_noframe: db "KRVEMM: EMS 4.0 without a page frame", 13, 10, "$"
msg_xms:        db "KRVEMM: XMS 3.0, "
msg_xms_kb:     db "        KB free, high memory area", 13, 10, "$"
msg_umb:        db "KRVEMM: upper memory"
msg_umb_kb:     db "        KB", 13, 10, "$"
hot_gates:      db 0x10
                dd hot_0x10
                db 0x16
                dd hot_0x16
                db 0x1A
                dd hot_0x1A
                db 0x21
                dd hot_0x21
                db 0x2F
                dd hot_0x2F
                db 0x1C
                dd hot_0x1C
                db 0x28
                dd hot_0x28
                db 0x2A
                dd hot_0x2A
                db 0x33
                dd hot_0x33
hot_gates_end:
w_noems:        db "NOEMS", 0
w_mono:         db "MONO", 0
w_frame:        db "FRAME=", 0
w_none:         db "NONE", 0

                align 4
xms_call:       dd 0
keep_end:       dw resident_end
own_xms:        db 0
xms_handle:     dw 0
block_phys:     dd 0
sys_phys:       dd 0
block_kb:       dw 0
area_seg:       dw 0
ems_req:        dd 0
ems_given:      db 0
noems:          db 0
mono:           db 0
frame_req:      db 0                    ; 0 auto, 1 none, 2 given
frame_seg_req:  dw 0
frame_seg:      dw 0
ems_pages:      dw 0
umb_pages:      db 0
umb_list:       times 48 db 0
page_taken:     times 6 db 0
gdtr:           dw 7 * 8 - 1
                dd SYS_LIN + GDT_OFF
idtr:           dw 256 * 8 - 1
                dd SYS_LIN + IDT_OFF
move_area:      dd 0x10000
                dw 0                    ; from conventional memory
move_src_off:   dd 0
move_dst:       dw 0
move_dst_off:   dd 0

; ---------------------------------------------------------------------------
; The monitor (32-bit, ring 0), run in the system area.
        section pm vstart=SYS_LIN+PM_OFF follows=.text align=16
        bits 32
pm_start:

; One stub per vector: its number, then the common entry; the vectors that
; only ever reflect (every one from 10h but INT 15h and INT 67h, which the
; monitor serves) take the short way. The gates of the busiest vectors and
; of INT 67h (for AH=44h) point past the stubs, to entries of their own.
stubs:
%assign v 0
%rep 256
        db 0x6A, v                      ; push byte v
%if v >= 0x10 && v != 0x15 && v != 0x67
        jmp near fast_reflect
%else
        jmp near from_v86
%endif
        nop
%assign v v+1
%endrep

pm_entry:
        mov ax, SEL_DATA
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, TOP
        mov ax, SEL_TSS
        ltr ax
        movzx eax, word [res_seg]
        push eax                        ; GS
        push eax                        ; FS
        push eax                        ; DS
        push eax                        ; ES
        movzx ebx, word [resume_ss]
        push ebx
        movzx ebx, word [resume_sp]
        push ebx
        push dword 0x00023002           ; VM, IOPL 3, interrupts off
        push eax
        push dword v86_resume
        iretd

; The vectors DOS and its programs call most have entries of their own (their
; gates point there, see hot_gates), which know the vector and so need no
; stub, and work with two registers and the flat stack segment only; the V86
; frame is addressed from ESP, which stands DEPTH bytes below it. None of
; them carries a hardware interrupt, so none arrives during the monitor's
; HLT. Those whose handler is often a bare IRET (DOS's idle and critical
; section calls, the timer's user hook, the mouse without a driver) look at
; it first.
%define FRAME(x) esp + DEPTH + (x) - V_EIP
; The same way to any other address of the system area: no segment prefix.
%define AT(x) FRAME(x)

; EAX and ECX saved: to %2 when the handler in the vector table at %1 is a
; bare IRET, which leaves nothing to run.
%macro IF_BARE_IRET 2
        mov eax, %1
        mov ecx, eax
        shr ecx, 12
        and cl, 0xF0                    ; the handler's segment times 16
        movzx eax, ax
        cmp byte [ss:ecx+eax], 0xCF
        je %2
%endmacro

; EAX and ECX saved: the handler in the vector table at %1 takes over, as
; reflect has it; a stack that would wrap goes to %2 instead.
%macro REFLECT_TO_HANDLER 2
        movzx ecx, word [FRAME(V_ESP)]
        sub ecx, 6
        jb %2
        mov [FRAME(V_ESP)], cx
        movzx eax, word [FRAME(V_SS)]
        shl eax, 4
        add ecx, eax                    ; IP, CS and FLAGS go there
        mov eax, [FRAME(V_CS)]
        shl eax, 16
        mov ax, [FRAME(V_EIP)]
        mov [ss:ecx], eax
        mov eax, [FRAME(V_FL)]
        mov [ss:ecx+4], ax
        and eax, ~0x40300               ; IF, TF, AC
        mov [FRAME(V_FL)], eax
        mov eax, %1
        movzx ecx, ax
        shr eax, 16
        mov [FRAME(V_EIP)], ecx
        mov [FRAME(V_CS)], eax
%endmacro

; The entry of vector %1; %2 = 1: its handler is often a bare IRET.
%macro HOT 2
hot_%1: push eax
        push ecx
%define DEPTH 8
%if %2
        IF_BARE_IRET [ss:%1*4], %%done
%endif
        REFLECT_TO_HANDLER [ss:%1*4], %%wrap
%%done: pop ecx
        pop eax
        iretd
%%wrap: pop ecx
        pop eax
        push dword %1
        jmp from_v86
%endmacro

        HOT 0x10, 0
        HOT 0x16, 0
        HOT 0x1A, 0
        HOT 0x21, 0
        HOT 0x2F, 0
        HOT 0x1C, 1
        HOT 0x28, 1
        HOT 0x2A, 1
        HOT 0x33, 1

; Every other vector that only reflects: its number on the stack, the same
; way with one register more; an interrupt that came during the monitor's
; HLT takes the long way, its frames lying elsewhere.
fast_reflect:
        cmp esp, V_EIP - 4
        jne from_v86
        push eax
        push ecx
        push edx
%define DEPTH 16
        movzx edx, byte [esp+12]
        IF_BARE_IRET [ss:edx*4], .done
        REFLECT_TO_HANDLER [ss:edx*4], .wrap
.done:  pop edx
        pop ecx
        pop eax
        add esp, 4
        iretd
.wrap:  pop edx
        pop ecx
        pop eax
        jmp from_v86
%undef DEPTH

; INT 67h AH=44h, the call games make most, mapped here with three registers
; and the flat stack segment only (the gate of INT 67h points here when the
; processor has INVLPG and there is a page frame, see init); everything
; else, a wrong call included, takes the long way (f44).
        cpu 486
ems_fast:
        cmp ah, 0x44
        jne .long
        cmp al, NPHYS
        jae .long
        push ecx
        push esi
        push edi
        cmp dword [ss:0x67*4], strict dword 0
.vector equ $ - 4                       ; INT 67h as we set it, see init
        jne .slow                       ; a program hooked it: it goes first
        mov esi, edx
        and esi, 0xFFFF
        cmp esi, MAX_H
        jae .slow
        shl esi, 5                      ; H_SIZE
        mov ecx, [ss:ems_handles+esi]   ; used, saved, first page
        test cl, 1
        jz .slow
        cmp bx, [ss:ems_handles+esi+H_COUNT]
        jae .slow                       ; past the handle, or unmapping
        mov edi, eax
        and edi, 3                      ; the window
        mov esi, ebx
        shl esi, 16
        mov si, dx
        mov [ss:phys_map+edi*4], esi    ; the handle, and the page above it
        shr ecx, 16
        add cx, bx
        movzx ecx, word [ss:pmap+ecx*2]
        shl ecx, 14
        add ecx, strict dword 0
.pool_pte equ $ - 4                     ; the pool's first table entry
        shl edi, 4
        add edi, strict dword 0
.frame_pte equ $ - 4                    ; where the frame's entries lie
        ; The processor sets an entry's accessed bit whenever it takes the
        ; entry into its TLB, and every entry is written with the bit clear
        ; and then flushed: while the four old entries all have it clear,
        ; none of the window's pages is in a TLB.
        mov esi, [ss:edi]
        or esi, [ss:edi+4]
        or esi, [ss:edi+8]
        or esi, [ss:edi+12]
        mov [ss:edi], ecx
        add ecx, 0x1000
        mov [ss:edi+4], ecx
        add ecx, 0x1000
        mov [ss:edi+8], ecx
        add ecx, 0x1000
        mov [ss:edi+12], ecx
        test esi, 0x20
        jnz .flush
.done:  pop edi
        pop esi
        pop ecx
        xor ah, ah
        iretd
.flush: sub edi, PT_LIN
        shl edi, 10                     ; the window's address
        invlpg [ss:edi]
        invlpg [ss:edi+0x1000]
        invlpg [ss:edi+0x2000]
        invlpg [ss:edi+0x3000]
        jmp .done
.slow:  pop edi
        pop esi
        pop ecx
.long:  push dword 0x67
        jmp from_v86
        cpu 386

from_v86:
        pushad
        mov ax, SEL_DATA                ; the processor left null selectors
        mov ds, ax
        mov es, ax
        mov ebp, esp
        movzx ebx, byte [ebp+R_VEC]
        mov eax, TOP
        sub eax, esp
        cmp eax, DEPTH_ERROR
        je .error
        cmp eax, DEPTH_PLAIN
        je .plain
        cmp eax, DEPTH_HALTED
        jne monitor_fault
.plain: cmp bl, 0x67
        je int_67
        cmp bl, 0x15
        je v86_int_15
        cmp bl, 6
        je invalid_opcode
        jmp reflect
.error: cmp bl, 13
        je general_protection
        jmp program_fault

; The guest's real-mode handler of vector EBX takes over, as the processor
; would have called it in real mode.
reflect:
        mov eax, [ebx*4]
reflect_to:                             ; EAX = segment:offset
        movzx ecx, word [V_SS]
        shl ecx, 4
        movzx edx, word [V_ESP]
        sub dx, 2
        mov si, [V_FL]
        mov [ecx+edx], si
        sub dx, 2
        mov si, [V_CS]
        mov [ecx+edx], si
        sub dx, 2
        mov si, [V_EIP]
        mov [ecx+edx], si
        mov [V_ESP], dx
        movzx edx, ax
        mov [V_EIP], edx
        shr eax, 16
        mov [V_CS], eax
        and dword [V_FL], ~0x40300      ; IF, TF, AC
v86_return:
        mov esp, ebp
        popad
        mov esp, V_EIP
        iretd

; #UD: a program's own handler gets it (programs probe the processor that
; way); while the vector still points into the firmware it is a fault.
invalid_opcode:
        cmp word [6*4+2], 0xF000
        jne reflect
        jmp program_fault

; A fault of the monitor itself: nothing to return to.
monitor_fault:
        mov esi, msg_monitor
.out:   lodsb
        test al, al
        jz .stop
        out 0xE9, al
        jmp .out
.stop:  cli
        hlt
        jmp .stop

; A program's fault: the message with its vector and CS:IP, then the
; program ends through DOS, on the resident stack.
program_fault:
        movzx edi, word [res_seg]
        shl edi, 4
        mov eax, ebx
        lea esi, [edi+msg_fault_vec]
        mov ecx, 2
        call hex_out
        movzx eax, word [V_CS]
        lea esi, [edi+msg_fault_cs]
        mov ecx, 4
        call hex_out
        movzx eax, word [V_EIP]
        lea esi, [edi+msg_fault_ip]
        mov ecx, 4
        call hex_out
        movzx eax, word [res_seg]
        mov [V_CS], eax
        mov [V_SS], eax
        mov dword [V_EIP], fault_stub
        mov dword [V_ESP], fault_stack
        or dword [V_FL], 0x200
        jmp v86_return

; EAX's low ECX hex digits to ESI.
hex_out:
        add esi, ecx
.d:     dec esi
        mov dl, al
        and dl, 0x0F
        add dl, '0'
        cmp dl, '9'
        jbe .o
        add dl, 7
.o:     mov [esi], dl
        shr eax, 4
        loop .d
        ret

; #GP from V86 mode: a software interrupt through a closed gate, or an
; instruction the monitor carries out for the program.
general_protection:
        mov eax, [ERR_CODE]
        test al, 2
        jz .insn
        shr eax, 3
        movzx ebx, al
        call code_ptr
        cmp byte [esi+edi], 0xCD
        setne al
        movzx eax, al
        sub edi, eax
        add di, 2                       ; CD nn, else the one-byte CC/CE
        mov [V_EIP], di
        jmp reflect
.insn:  call code_ptr
        xor ecx, ecx                    ; CH: operand size prefix
.pref:  mov al, [esi+edi]
        cmp al, 0x66
        je .opsize
        cmp al, 0x67
        je .next
        cmp al, 0xF0
        je .next
        cmp al, 0xF2
        je .next
        cmp al, 0xF3
        je .next
        cmp al, 0x26
        je .next
        cmp al, 0x2E
        je .next
        cmp al, 0x36
        je .next
        cmp al, 0x3E
        je .next
        cmp al, 0x64
        je .next
        cmp al, 0x65
        je .next
        jmp .op
.opsize:
        mov ch, 1
.next:  inc di
        jmp .pref
.op:    cmp al, 0xF4
        je halt
        mov ah, al
        and ah, 0xF4
        cmp ah, 0xE4                    ; E4-E7, EC-EF
        je port_io
        cmp al, 0x0F
        jne .fault
        mov al, [esi+edi+1]
        cmp al, 0x08                    ; INVD, WBINVD: nothing to keep
        je .skip2
        cmp al, 0x09
        je .skip2
.fault: cmp word [V_CS], 0xF000
        je reset_machine
        jmp program_fault
.skip2: add di, 2
        mov [V_EIP], di
        jmp v86_return

; ESI = linear base of V86 CS, EDI = IP.
code_ptr:
        movzx esi, word [V_CS]
        shl esi, 4
        movzx edi, word [V_EIP]
        ret

; HLT: the program's own stub for a hooked INT 67h, else the processor
; rests until an interrupt, which then arrives as if from V86 mode.
halt:   movzx eax, word [res_seg]
        cmp [V_CS], ax
        jne .rest
        cmp di, ems_call_back
        je call_back
        cmp di, ems_stub
        jne .rest
        inc di
        mov [V_EIP], di
        jmp ems
.rest:  inc di
        mov [V_EIP], di
        test byte [V_FL+1], 2
        jz v86_return
        mov esp, ebp
        popad
        mov esp, V_EIP
        sti
        hlt
        cli
        jmp monitor_fault

reset_machine:
        mov al, 0xFE
        out 0x64, al
.stop:  hlt
        jmp .stop

; IN and OUT on the trapped ports. AL = opcode, CH = operand size prefix,
; ESI:EDI at the opcode.
port_io:
        mov dl, al
        test dl, 8
        jnz .dx
        movzx ebx, byte [esi+edi+1]
        add di, 2
        jmp .go
.dx:    movzx ebx, word [ebp+R_EDX]
        inc di
.go:    mov [V_EIP], di
        mov edx, ebx
        test al, 1
        jnz .wide
        test al, 2
        jnz .out
        ; IN AL
        cmp dx, 0x92
        je .in92
        in al, dx
        mov [ebp+R_EAX], al
        jmp v86_return
.in92:  in al, dx
        and al, 0xFD
        mov ah, [v_a20]
        shl ah, 1
        or al, ah
        mov [ebp+R_EAX], al
        jmp v86_return
.out:   mov al, [ebp+R_EAX]
        cmp dx, 0x92
        je .out92
        cmp dx, 0x64
        je .out64
        cmp dx, 0x60
        je .out60
.pass:  out dx, al
        jmp v86_return
.out92: push eax
        shr al, 1
        and al, 1
        call set_a20
        pop eax
        or al, 2                        ; the gate itself stays open
        out dx, al
        jmp v86_return
.out64: cmp al, 0xDD
        je .off
        cmp al, 0xDF
        je .on
        push eax
        cmp al, 0xD1
        sete al
        call kbc_arm
        pop eax
        jmp .pass
.off:   xor al, al
        call set_a20
        jmp v86_return
.on:    mov al, 1
        call set_a20
        jmp v86_return
.out60: cmp byte [kbc_d1], 0
        je .pass
        push eax
        shr al, 1
        and al, 1
        call set_a20
        xor al, al
        call kbc_arm
        pop eax
        or al, 2
        jmp .pass
.wide:  test al, 2
        jnz .wout
        test ch, ch
        jnz .in32
        in ax, dx
        mov [ebp+R_EAX], ax
        jmp v86_return
.in32:  in eax, dx
        mov [ebp+R_EAX], eax
        jmp v86_return
.wout:  mov eax, [ebp+R_EAX]
        test ch, ch
        jnz .out32
        out dx, ax
        jmp v86_return
.out32: out dx, eax
        jmp v86_return

; AL = 1: the next write to port 60h is the output port's, so it is trapped.
kbc_arm:
        mov [kbc_d1], al
        test al, al
        jz .clear
        or byte [BITMAP_LIN + 0x60/8], 1 << (0x60 & 7)
        ret
.clear: and byte [BITMAP_LIN + 0x60/8], ~(1 << (0x60 & 7))
        ret

; AL = the gate the guest wants: shut, the 64 KB above 1 MB show the first.
set_a20:
        cmp al, [v_a20]
        je .same
        mov [v_a20], al
        push ecx
        push edi
        mov edi, PT_LIN + 0x100 * 4
        movzx eax, al
        shl eax, 20
        or eax, 7
        mov ecx, 16
.pte:   mov [edi], eax
        add edi, 4
        add eax, 0x1000
        loop .pte
        pop edi
        pop ecx
        call flush_tlb
.same:  ret

flush_tlb:
        push eax
        mov eax, cr3
        mov cr3, eax
        pop eax
        ret

; The four pages of frame page EDX leave the TLB: one by one where the
; processor has INVLPG (486 and later), else the whole TLB goes.
flush_frame_page:
        cmp byte [has_invlpg], 0
        je flush_tlb
        movzx eax, word [frame_seg_pm]
        shl eax, 4
        shl edx, 14
        add eax, edx
        cpu 486
        invlpg [eax]
        invlpg [eax+0x1000]
        invlpg [eax+0x2000]
        invlpg [eax+0x3000]
        cpu 386
        ret

; INT 15h: the block move here, everything else to the guest's handler.
v86_int_15: cmp byte [ebp+R_EAX+1], 0x89
        je .refuse                      ; no switch to protected mode here
        cmp byte [ebp+R_EAX+1], 0x87
        jne reflect
        call ptr_es_si
        mov ecx, [esi+0x12]
        and ecx, 0xFFFFFF
        mov al, [esi+0x17]
        shl eax, 24
        or ecx, eax
        mov edx, [esi+0x1A]
        and edx, 0xFFFFFF
        mov al, [esi+0x1F]
        shl eax, 24
        or edx, eax
        mov esi, ecx
        mov edi, edx
        movzx ecx, word [ebp+R_ECX]
        add ecx, ecx
        mov byte [copy_mode], 0
        call copy_fwd
        mov byte [ebp+R_EAX+1], 0
        and byte [V_FL], 0xFE
        or byte [V_FL], 0x40            ; ZF as the firmware leaves it
        jmp v86_return
.refuse:
        mov byte [ebp+R_EAX+1], 0xFF
        or byte [V_FL], 1
        jmp v86_return

ptr_es_si:
        movzx esi, word [V_ES]
        shl esi, 4
        movzx eax, word [ebp+R_ESI]
        add esi, eax
        ret
ptr_ds_si:
        movzx esi, word [V_DS]
        shl esi, 4
        movzx eax, word [ebp+R_ESI]
        add esi, eax
        ret
ptr_es_di:
        movzx edi, word [V_ES]
        shl edi, 4
        movzx eax, word [ebp+R_EDI]
        add edi, eax
        ret

; EAX: below 1 MB a V86 address through the page table, else physical.
xlat:   cmp eax, 0x100000
        jae .phys
        push ecx
        mov ecx, eax
        shr ecx, 12
        mov ecx, [PT_LIN+ecx*4]
        and ecx, 0xFFFFF000
        and eax, 0xFFF
        or eax, ecx
        pop ecx
.phys:  ret

; Maps the pages of physical EAX and EDX at WIN_A and WIN_B.
map_windows:
        push eax
        and eax, 0xFFFFF000
        or al, 3
        mov [PT_LIN + (WIN_A >> 12) * 4], eax
        mov eax, edx
        and eax, 0xFFFFF000
        or al, 3
        mov [PT_LIN + (WIN_B >> 12) * 4], eax
        pop eax
        jmp flush_tlb

; ECX bytes from ESI to EDI (V86 or physical addresses, see xlat), from
; the front; with copy_mode 1 they are exchanged.
copy_fwd:
.l:     test ecx, ecx
        jz .done
        mov eax, esi
        call xlat
        mov [xs], eax
        mov eax, edi
        call xlat
        mov [xd], eax
        mov edx, [xs]
        and edx, 0xFFF
        mov ebx, 0x1000
        sub ebx, edx
        mov edx, [xd]
        and edx, 0xFFF
        mov eax, 0x1000
        sub eax, edx
        cmp ebx, eax
        jbe .a
        mov ebx, eax
.a:     cmp ebx, ecx
        jbe .b
        mov ebx, ecx
.b:     mov eax, [xs]
        mov edx, [xd]
        call map_windows
        push esi
        push edi
        push ecx
        mov esi, [xs]
        and esi, 0xFFF
        add esi, WIN_A
        mov edi, [xd]
        and edi, 0xFFF
        add edi, WIN_B
        mov ecx, ebx
        cmp byte [copy_mode], 0
        jne .x
        rep movsb
        jmp .c
.x:     mov al, [esi]
        xchg al, [edi]
        mov [esi], al
        inc esi
        inc edi
        loop .x
.c:     pop ecx
        pop edi
        pop esi
        add esi, ebx
        add edi, ebx
        sub ecx, ebx
        jmp .l
.done:  ret

; ECX bytes that end before ESI and EDI, from the back.
copy_back:
.l:     test ecx, ecx
        jz .done
        lea eax, [esi-1]
        call xlat
        mov [xs], eax
        lea eax, [edi-1]
        call xlat
        mov [xd], eax
        mov ebx, [xs]
        and ebx, 0xFFF
        inc ebx
        mov eax, [xd]
        and eax, 0xFFF
        inc eax
        cmp ebx, eax
        jbe .a
        mov ebx, eax
.a:     cmp ebx, ecx
        jbe .b
        mov ebx, ecx
.b:     mov eax, [xs]
        mov edx, [xd]
        call map_windows
        push esi
        push edi
        push ecx
        mov esi, [xs]
        and esi, 0xFFF
        add esi, WIN_A
        mov edi, [xd]
        and edi, 0xFFF
        add edi, WIN_B
        mov ecx, ebx
        std
        rep movsb
        cld
        pop ecx
        pop edi
        pop esi
        sub esi, ebx
        sub edi, ebx
        sub ecx, ebx
        jmp .l
.done:  ret

; ---------------------------------------------------------------------------
; EMS. Each function reads the caller's registers from the frame, writes
; its answers there and returns its status in AL.
int_67: movzx eax, word [res_seg]
        shl eax, 16
        mov ax, ems_stub
        cmp [0x67*4], eax
        jne reflect                     ; a program hooked it: it goes first
ems:    mov eax, [ebp+R_EAX]
        cmp ah, 0xDE
        je vcpi
        mov al, 0x84
        cmp byte [no_ems], 0
        jne .status
        movzx ecx, ah
        sub ecx, 0x40
        jb .status
        cmp ecx, 0x5D - 0x40
        ja .status
        cld
        call [ems_functions+ecx*4]
.status:
        mov [ebp+R_EAX+1], al
        jmp v86_return

ems_functions:
        dd f40, f41, f42, f43, f44, f45, f46, f47, f48, f_none, f_none, f4b, f4c, f4d, f4e, f4f
        dd f50, f51, f52, f53, f54, f55, f56, f57, f58, f59, f5a, f5b, f5c, f5d

f_none: mov al, 0x84
        ret
sub_bad:
        mov al, 0x8F
        ret

f40:    xor al, al
        ret

f41:    mov ax, [frame_seg_pm]
        test ax, ax
        jz .none
        mov [ebp+R_EBX], ax
        xor al, al
        ret
.none:  mov al, 0x80
        ret

f42:    mov ax, [free_pages]
        mov [ebp+R_EBX], ax
        mov ax, [total_pages]
        mov [ebp+R_EDX], ax
        xor al, al
        ret

f43:    movzx ecx, word [ebp+R_EBX]
        mov al, 0x89
        jecxz alloc_done
        jmp alloc_handle
f5a:    cmp byte [ebp+R_EAX], 1
        ja sub_bad
        movzx ecx, word [ebp+R_EBX]
; ECX pages for a new handle, DX its number.
alloc_handle:
        mov al, 0x87
        cmp cx, [total_pages]
        ja alloc_done
        mov al, 0x88
        cmp cx, [free_pages]
        ja alloc_done
        mov esi, ems_handles + H_SIZE
        mov edx, 1
.h:     test byte [esi+H_USED], 1
        jz .got
        add esi, H_SIZE
        inc edx
        cmp edx, MAX_H
        jb .h
        mov al, 0x85
        ret
.got:   mov byte [esi+H_USED], 1
        mov byte [esi+H_SAVED], 0
        mov dword [esi+H_NAME], 0
        mov dword [esi+H_NAME+4], 0
        mov ax, [pmap_used]
        mov [esi+H_START], ax
        mov word [esi+H_COUNT], 0
        mov [ebp+R_EDX], dx
        call grow
        xor al, al
alloc_done:
        ret

; ESI = the handle named by the caller's DX, EBX its number; carry and
; AL = 83h when there is none.
get_handle:
        movzx ebx, word [ebp+R_EDX]
        cmp ebx, MAX_H
        jae .bad
        mov esi, ebx
        shl esi, 5                      ; H_SIZE
        add esi, ems_handles
        test byte [esi+H_USED], 1
        jz .bad
        clc
        ret
.bad:   mov al, 0x83
        stc
        ret

; Gives the handle at ESI ECX more pages (the caller checked they are free).
grow:   jecxz .done
        movzx edx, word [esi+H_START]
        movzx eax, word [esi+H_COUNT]
        add edx, eax                    ; EDX = where the new slots go
        ; Slots above move up ECX places.
        push esi
        push ecx
        movzx eax, word [pmap_used]
        push eax
        sub eax, edx
        lea esi, [pmap + eax*2 - 2]
        lea esi, [esi + edx*2]
        lea edi, [esi + ecx*2]
        xchg eax, ecx
        std
        rep movsw
        cld
        pop eax
        pop ecx
        pop esi
        push ecx
        mov edi, edx
        call shift_handles_up
        pop ecx
        add [pmap_used], cx
        add [esi+H_COUNT], cx
        sub [free_pages], cx
        ; Fill them with free pool pages.
        xor ebx, ebx
.fill:  cmp byte [pool_used+ebx], 0
        je .take
        inc ebx
        jmp .fill
.take:  mov byte [pool_used+ebx], 1
        mov [pmap+edx*2], bx
        inc edx
        inc ebx
        loop .fill
.done:  ret

; Other handles whose slots start at EDI or above move ECX up.
shift_handles_up:
        push ebx
        mov ebx, ems_handles
.h:     cmp ebx, esi
        je .next
        test byte [ebx+H_USED], 1
        jz .next
        movzx eax, word [ebx+H_START]
        cmp eax, edi
        jb .next
        add [ebx+H_START], cx
.next:  add ebx, H_SIZE
        cmp ebx, ems_handles + MAX_H * H_SIZE
        jb .h
        pop ebx
        ret

; Takes the last ECX pages from the handle at ESI.
shrink: test ecx, ecx
        jz .done
        movzx edx, word [esi+H_START]
        movzx eax, word [esi+H_COUNT]
        add edx, eax
        sub edx, ecx                    ; EDX = first slot that goes
        push ecx
        push edx
.free:  movzx eax, word [pmap+edx*2]
        mov byte [pool_used+eax], 0
        inc edx
        loop .free
        pop edx
        pop ecx
        push esi
        push ecx
        lea edi, [pmap+edx*2]
        lea esi, [edi+ecx*2]
        movzx eax, word [pmap_used]
        sub eax, edx
        sub eax, ecx
        mov ecx, eax
        rep movsw
        pop ecx
        pop esi
        sub [pmap_used], cx
        sub [esi+H_COUNT], cx
        add [free_pages], cx
        ; Other handles above the gap move down.
        mov ebx, ems_handles
.h:     cmp ebx, esi
        je .next
        test byte [ebx+H_USED], 1
        jz .next
        movzx eax, word [ebx+H_START]
        cmp eax, edx
        jbe .next
        sub eax, ecx
        cmp eax, edx
        jae .set
        mov eax, edx
.set:   mov [ebx+H_START], ax
.next:  add ebx, H_SIZE
        cmp ebx, ems_handles + MAX_H * H_SIZE
        jb .h
        call unmap_beyond
.done:  ret

; Frame pages that show a page the handle at ESI no longer has are unmapped.
unmap_beyond:
        mov ebx, esi
        sub ebx, ems_handles
        shr ebx, 5                      ; the handle's number
        xor edx, edx
.p:     cmp [phys_map+edx*4], bx
        jne .next
        mov ax, [phys_map+edx*4+2]
        cmp ax, [esi+H_COUNT]
        jb .next
        push ebx
        mov ebx, 0xFFFF
        call map_phys
        pop ebx
.next:  inc edx
        cmp edx, NPHYS
        jb .p
        jmp flush_tlb

; Frame page EDX shows logical page ECX of handle EBX (FFFFh: none, the
; memory below shows). The caller checked them and flushes the TLB.
map_phys:
        push eax
        push ecx
        push edi
        mov [phys_map+edx*4], bx
        mov [phys_map+edx*4+2], cx
        movzx edi, word [frame_seg_pm]
        shr edi, 8
        lea edi, [edi+edx*4]
        cmp bx, 0xFFFF
        je .below
        mov eax, ebx
        shl eax, 5                      ; H_SIZE
        movzx eax, word [ems_handles+eax+H_START]
        add eax, ecx
        movzx eax, word [pmap+eax*2]
        shl eax, 14
        add eax, [pool_phys]
        jmp .set
.below: mov eax, edi
        shl eax, 12
.set:   or eax, 7
        lea edi, [PT_LIN+edi*4]
        mov ecx, 4
.pte:   mov [edi], eax
        add edi, 4
        add eax, 0x1000
        loop .pte
        pop edi
        pop ecx
        pop eax
        ret

; Carry when logical page ECX (FFFFh: unmap) is not one of the handle EBX's.
check_logical:
        cmp cx, 0xFFFF
        je .ok
        push eax
        mov eax, ebx
        shl eax, 5                      ; H_SIZE
        cmp cx, [ems_handles+eax+H_COUNT]
        pop eax
        jae .bad
.ok:    clc
        ret
.bad:   stc
        ret

f44:    call get_handle
        jc .out
        movzx edx, byte [ebp+R_EAX]
        mov al, 0x8B
        cmp edx, NPHYS
        jae .out
        cmp word [frame_seg_pm], 0
        je .out
        movzx ecx, word [ebp+R_EBX]
        mov al, 0x8A
        call check_logical
        jc .out
        cmp cx, 0xFFFF
        jne .map
        mov ebx, 0xFFFF
.map:   call map_phys
        call flush_frame_page
        xor al, al
.out:   ret

f45:    call get_handle
        jc .out
        mov al, 0x86
        cmp byte [esi+H_SAVED], 0
        jne .out
        movzx ecx, word [esi+H_COUNT]
        push ebx
        call shrink
        pop ebx
        test ebx, ebx
        jz .kept                        ; the system handle stays open
        mov byte [esi+H_USED], 0
.kept:  xor al, al
.out:   ret

f46:    mov byte [ebp+R_EAX], 0x40
        xor al, al
        ret

f47:    call get_handle
        jc .out
        mov al, 0x8D
        cmp byte [esi+H_SAVED], 0
        jne .out
        mov byte [esi+H_SAVED], 1
        lea edi, [esi+H_SAVE]
        call save_context
        xor al, al
.out:   ret

f48:    call get_handle
        jc .out
        mov al, 0x8E
        cmp byte [esi+H_SAVED], 0
        je .out
        mov byte [esi+H_SAVED], 0
        add esi, H_SAVE
        call restore_context
        xor al, al
.out:   ret

; The frame's mapping, NPHYS pairs of handle and page, to EDI.
save_context:
        push esi
        push ecx
        mov esi, phys_map
        mov ecx, NPHYS
        rep movsd
        pop ecx
        pop esi
        ret

; The mapping from ESI; a page its handle no longer has is unmapped.
restore_context:
        xor edx, edx
.p:     movzx ebx, word [esi+edx*4]
        movzx ecx, word [esi+edx*4+2]
        call valid_pair
        jnc .map
        mov ebx, 0xFFFF
.map:   call map_phys
        inc edx
        cmp edx, NPHYS
        jb .p
        jmp flush_tlb

; Carry unless EBX:ECX is "none" (handle FFFFh) or a page of an open handle.
valid_pair:
        cmp bx, 0xFFFF
        je .ok
        cmp ebx, MAX_H
        jae .bad
        push eax
        mov eax, ebx
        shl eax, 5                      ; H_SIZE
        test byte [ems_handles+eax+H_USED], 1
        pop eax
        jz .bad
        cmp cx, 0xFFFF
        je .bad
        jmp check_logical
.ok:    clc
        ret
.bad:   stc
        ret

; A save area of the caller: the pairs and a check word.
ctx_store:                              ; to EDI
        call save_context
        sub edi, NPHYS * 4
        call ctx_sum
        mov [edi+NPHYS*4], ax
        ret
ctx_sum:                                ; AX = check word of EDI's pairs
        push ecx
        push edi
        mov ax, CTX_MAGIC
        mov ecx, NPHYS * 2
.s:     add ax, [edi]
        rol ax, 1
        add edi, 2
        loop .s
        pop edi
        pop ecx
        ret
; From ESI, after checking it whole: carry and AL = A3h when it is not one
; of ours or names pages that are gone.
ctx_load:
        push edi
        mov edi, esi
        call ctx_sum
        pop edi
        cmp ax, [esi+NPHYS*4]
        jne .bad
        xor edx, edx
.chk:   movzx ebx, word [esi+edx*4]
        movzx ecx, word [esi+edx*4+2]
        call valid_pair
        jc .bad
        inc edx
        cmp edx, NPHYS
        jb .chk
        call restore_context
        clc
        ret
.bad:   mov al, 0xA3
        stc
        ret

f4b:    xor eax, eax
        mov esi, ems_handles
.h:     test byte [esi+H_USED], 1
        jz .n
        inc eax
.n:     add esi, H_SIZE
        cmp esi, ems_handles + MAX_H * H_SIZE
        jb .h
        mov [ebp+R_EBX], ax
        xor al, al
        ret

f4c:    call get_handle
        jc .out
        mov ax, [esi+H_COUNT]
        mov [ebp+R_EBX], ax
        xor al, al
.out:   ret

f4d:    call ptr_es_di
        xor eax, eax
        xor ebx, ebx
        mov esi, ems_handles
.h:     test byte [esi+H_USED], 1
        jz .n
        mov [edi], bx
        mov dx, [esi+H_COUNT]
        mov [edi+2], dx
        add edi, 4
        inc eax
.n:     inc ebx
        add esi, H_SIZE
        cmp ebx, MAX_H
        jb .h
        mov [ebp+R_EBX], ax
        xor al, al
        ret

f4e:    mov al, [ebp+R_EAX]
        cmp al, 3
        je .size
        ja sub_bad
        cmp al, 1
        je .set
        call ptr_es_di
        call ctx_store
        cmp byte [ebp+R_EAX], 2
        je .set
        xor al, al
        ret
.set:   call ptr_ds_si
        call ctx_load
        jc .out
        xor al, al
.out:   ret
.size:  mov byte [ebp+R_EAX], CTX_SIZE
        xor al, al
        ret

; Frame page of segment AX in EDX; carry when the segment is not one.
frame_page:
        movzx edx, ax
        sub dx, [frame_seg_pm]
        jb .bad
        cmp word [frame_seg_pm], 0
        je .bad
        test dx, 0x3FF
        jnz .bad
        shr edx, 10
        cmp edx, NPHYS
        jae .bad
        clc
        ret
.bad:   stc
        ret

; Partial map: a count and segments in, count and (segment, handle, page)
; triples out.
f4f:    mov al, [ebp+R_EAX]
        cmp al, 2
        je .size
        ja sub_bad
        cmp al, 1
        je .set
        call ptr_ds_si
        call ptr_es_di_keep
        movzx ecx, word [esi]
        mov al, 0xA3
        cmp ecx, NPHYS
        ja .out
        mov [edi], cx
        add esi, 2
        add edi, 2
        jecxz .ok
.get:   mov ax, [esi]
        call frame_page
        mov al, 0x8B
        jc .out
        mov ax, [esi]
        mov [edi], ax
        mov eax, [phys_map+edx*4]
        mov [edi+2], eax
        add esi, 2
        add edi, 6
        loop .get
.ok:    xor al, al
.out:   ret
.set:   call ptr_ds_si
        movzx ecx, word [esi]
        mov al, 0xA3
        cmp ecx, NPHYS
        ja .out
        push esi
        push ecx
        jecxz .map
.chk:   add esi, 2
        mov ax, [esi]
        call frame_page
        jc .bad
        movzx ebx, word [esi+2]
        push ecx
        movzx ecx, word [esi+4]
        call valid_pair
        pop ecx
        jc .bad
        add esi, 4
        loop .chk
.map:   pop ecx
        pop esi
        jecxz .done
.put:   add esi, 2
        mov ax, [esi]
        call frame_page
        movzx ebx, word [esi+2]
        push ecx
        movzx ecx, word [esi+4]
        call map_phys
        pop ecx
        add esi, 4
        loop .put
.done:  call flush_tlb
        xor al, al
        ret
.bad:   pop ecx
        pop esi
        mov al, 0xA3
        ret
.size:  movzx eax, word [ebp+R_EBX]
        cmp eax, NPHYS
        ja .big
        imul eax, eax, 6
        add al, 2
        mov [ebp+R_EAX], al
        xor al, al
        ret
.big:   mov al, 0x8B
        ret

ptr_es_di_keep:
        push esi
        call ptr_es_di
        pop esi
        ret

; Map several pages: CX pairs of logical page and frame page number (AL=0)
; or segment (AL=1) at DS:SI, all checked before any is mapped.
f50:    call pair_head
        jc .out
        movzx ecx, word [ebp+R_ECX]
        call check_pairs
        jc .out
        call put_pairs
.out:   ret

; The head of 50h, 55h and 56h: the caller's AL (0 page numbers, 1
; segments) kept for the pairs, EBX and ESI the handle in DX, ESI = DS:SI.
; Carry and AL = the error.
pair_head:
        mov al, [ebp+R_EAX]
        mov [pair_mode], al
        cmp al, 1
        ja .sub
        call get_handle
        jc .out
        call ptr_ds_si
        clc
.out:   ret
.sub:   mov al, 0x8F
        stc
        ret

; Carry and AL = the error unless each of the ECX pairs at ESI (logical
; page, frame page as [pair_mode] says) names a page of handle EBX and a
; page of the frame.
check_pairs:
        push esi
        push ecx
        jecxz .ok
.chk:   call pair_page
        jc .bad
        push ecx
        movzx ecx, word [esi]
        call check_logical
        pop ecx
        mov al, 0x8A
        jc .bad
        add esi, 4
        loop .chk
.ok:    pop ecx
        pop esi
        clc
        ret
.bad:   pop ecx
        pop esi
        stc
        ret

; Maps the ECX checked pairs at ESI; AL = 0.
put_pairs:
        push esi
        push ecx
        jecxz .done
.put:   call pair_page
        push ebx
        push ecx
        movzx ecx, word [esi]
        cmp cx, 0xFFFF
        jne .one
        mov ebx, 0xFFFF
.one:   call map_phys
        pop ecx
        pop ebx
        add esi, 4
        loop .put
.done:  call flush_tlb
        pop ecx
        pop esi
        xor al, al
        ret

; EDX = the frame page of the pair at ESI; carry and AL = 8Bh for none.
pair_page:
        mov ax, [esi+2]
        cmp byte [pair_mode], 0
        jne .seg
        movzx edx, ax
        cmp word [frame_seg_pm], 0
        je .nopage
        cmp edx, NPHYS
        jae .nopage
        clc
        ret
.seg:   call frame_page
        jnc .pok
.nopage:
        mov al, 0x8B
        stc
.pok:   ret

; ESI = the pairs and ECX their count from the count byte and the far
; pointer after it at EDI.
pair_list:
        movzx ecx, byte [edi]
        movzx esi, word [edi+3]
        shl esi, 4
        movzx eax, word [edi+1]
        add esi, eax
        ret

; Map and jump: DS:SI holds the target, then the count and the address of
; the pairs to map first. Called through our stub, the stub's return goes.
f55:    call pair_head
        jc .out
        mov edx, [esi]
        push edx
        lea edi, [esi+4]
        call pair_list
        call check_pairs
        pop edx
        jc .out
        push edx
        call put_pairs
        pop edx
        call leave_stub
        movzx eax, dx
        mov [V_EIP], eax
        shr edx, 16
        mov [V_CS], edx
        xor al, al
.out:   ret

; A call that came through our stub for a hooked INT 67h no longer goes
; back through it: the stub's return frame leaves the stack.
leave_stub:
        movzx eax, word [res_seg]
        cmp [V_CS], ax
        jne .out
        cmp word [V_EIP], ems_stub + 1
        jne .out
        add word [V_ESP], 6
.out:   ret

; Map and call: DS:SI holds the target, the new pairs (count and address)
; mapped before the call and the old pairs mapped when it returns. The V86
; stack keeps what the return needs, under a far return into our stub.
CALL_FRAME      equ 16
f56:    cmp byte [ebp+R_EAX], 2
        je .size
        call pair_head
        jc .out
        push esi
        lea edi, [esi+9]
        call pair_list
        call check_pairs                ; the old pairs, checked now as well
        pop edi
        jc .out
        push edi
        add edi, 4
        call pair_list
        call check_pairs
        jc .drop
        call put_pairs
        pop esi
        ; The record: the return into our stub, the handle, the mode, the
        ; old pairs' count and far pointer, the caller's CS:IP.
        movzx ecx, word [V_SS]
        shl ecx, 4
        movzx edx, word [V_ESP]
        sub dx, CALL_FRAME
        mov [V_ESP], dx
        add ecx, edx
        mov ax, [res_seg]
        mov word [ecx], ems_call_back
        mov [ecx+2], ax
        mov [ecx+4], bx
        mov al, [pair_mode]
        mov ah, [esi+9]
        mov [ecx+6], ax
        mov eax, [esi+10]
        mov [ecx+8], eax
        mov ax, [V_EIP]
        mov [ecx+12], ax
        mov ax, [V_CS]
        mov [ecx+14], ax
        mov eax, [esi]
        movzx edx, ax
        mov [V_EIP], edx
        shr eax, 16
        mov [V_CS], eax
        xor al, al
.out:   ret
.drop:  pop edi
        ret
.size:  mov word [ebp+R_EBX], CALL_FRAME
        xor al, al
        ret

; The called routine returned into our stub: the record on its stack maps
; the old pairs back (checked again: the routine may have freed the handle)
; and the caller goes on after its INT 67h, AH the status.
call_back:
        movzx esi, word [V_SS]
        shl esi, 4
        movzx edx, word [V_ESP]
        add esi, edx
        add dx, CALL_FRAME - 4
        mov [V_ESP], dx
        movzx eax, word [esi+8]
        mov [V_EIP], eax
        movzx eax, word [esi+10]
        mov [V_CS], eax
        mov al, [esi+2]
        mov [pair_mode], al
        lea edi, [esi+3]
        mov ax, [esi]
        call get_handle_ax              ; EBX and ESI: the handle
        jc .status
        call pair_list
        call check_pairs
        jc .status
        call put_pairs
.status:
        mov [ebp+R_EAX+1], al
        jmp v86_return

f51:    call get_handle
        jc .out
        movzx ecx, word [ebp+R_EBX]
        mov al, 0x87
        cmp cx, [total_pages]
        ja .out
        movzx eax, word [esi+H_COUNT]
        sub ecx, eax
        jb .less
        mov al, 0x88
        cmp cx, [free_pages]
        ja .out
        call grow
        jmp .ok
.less:  neg ecx
        call shrink
.ok:    mov ax, [esi+H_COUNT]
        mov [ebp+R_EBX], ax
        xor al, al
.out:   ret

; Attributes: every page is volatile, and that is all there is.
f52:    mov al, [ebp+R_EAX]
        cmp al, 2
        je .cap
        ja sub_bad
        call get_handle
        jc .out
        cmp byte [ebp+R_EAX], 1
        je .set
        mov byte [ebp+R_EAX], 0
        xor al, al
        ret
.set:   mov al, 0x91
        cmp byte [ebp+R_EBX], 0
        jne .out
        xor al, al
.out:   ret
.cap:   mov byte [ebp+R_EAX], 0
        xor al, al
        ret

f53:    mov al, [ebp+R_EAX]
        cmp al, 1
        ja sub_bad
        call get_handle
        jc .out
        cmp byte [ebp+R_EAX], 0
        jne .set
        call ptr_es_di_keep
        mov eax, [esi+H_NAME]
        mov [edi], eax
        mov eax, [esi+H_NAME+4]
        mov [edi+4], eax
        xor al, al
        ret
.set:   mov edi, esi
        call ptr_ds_si
        mov eax, [esi]
        mov edx, [esi+4]
        mov ecx, eax
        or ecx, edx
        jz .store                       ; a null name is always allowed
        push edi
        call find_name
        pop edi
        jc .store
        cmp esi, edi
        je .store
        mov al, 0xA1
        ret
.store: mov [edi+H_NAME], eax
        mov [edi+H_NAME+4], edx
        xor al, al
.out:   ret

; ESI = the open handle named EAX:EDX; carry when there is none.
find_name:
        mov esi, ems_handles
.h:     test byte [esi+H_USED], 1
        jz .n
        cmp [esi+H_NAME], eax
        jne .n
        cmp [esi+H_NAME+4], edx
        je .yes
.n:     add esi, H_SIZE
        cmp esi, ems_handles + MAX_H * H_SIZE
        jb .h
        stc
        ret
.yes:   clc
        ret

f54:    mov al, [ebp+R_EAX]
        cmp al, 1
        je .search
        cmp al, 2
        je .total
        ja sub_bad
        call ptr_es_di
        xor ebx, ebx
        xor ecx, ecx
        mov esi, ems_handles
.h:     test byte [esi+H_USED], 1
        jz .n
        mov [edi], bx
        mov eax, [esi+H_NAME]
        mov [edi+2], eax
        mov eax, [esi+H_NAME+4]
        mov [edi+6], eax
        add edi, 10
        inc ecx
.n:     inc ebx
        add esi, H_SIZE
        cmp ebx, MAX_H
        jb .h
        mov [ebp+R_EAX], cl
        xor al, al
        ret
.search:
        call ptr_ds_si
        mov eax, [esi]
        mov edx, [esi+4]
        mov ecx, eax
        or ecx, edx
        mov al, 0xA1
        jz .out
        mov eax, [esi]
        call find_name
        mov al, 0xA0
        jc .out
        sub esi, ems_handles
        shr esi, 5
        mov [ebp+R_EDX], si
        xor al, al
.out:   ret
.total: mov word [ebp+R_EBX], MAX_H
        xor al, al
        ret

; Move (AL=0) or exchange (AL=1) a region: DS:SI holds its length, then
; the source and the destination as type (0 conventional, 1 expanded),
; handle, offset and segment or logical page.
f57:    mov al, [ebp+R_EAX]
        cmp al, 1
        ja sub_bad
        mov [copy_mode], al
        call ptr_ds_si
        mov ecx, [esi]
        mov [move_len], ecx
        mov al, 0x96
        cmp ecx, 0x100000
        ja .out
        push esi
        add esi, 4
        mov ebx, side_src
        call parse_side
        pop esi
        jc .out
        add esi, 11
        mov ebx, side_dst
        call parse_side
        jc .out
        ; Overlap: both in conventional memory or in one handle.
        mov eax, [side_src]
        cmp eax, [side_dst]
        jne .apart
        mov eax, [side_src+4]
        cmp eax, [side_dst+4]
        jne .apart
        mov eax, [side_src+8]
        mov edx, [side_dst+8]
        mov ecx, [move_len]
        jecxz .apart
        mov esi, eax
        add esi, ecx
        cmp edx, esi
        jae .apart
        mov esi, edx
        add esi, ecx
        cmp eax, esi
        jae .apart
        mov al, 0x97
        cmp byte [copy_mode], 0
        jne .out
        mov byte [move_status], 0x92
        mov eax, [side_src+8]
        cmp [side_dst+8], eax
        ja .back
        jmp .front
.apart: mov byte [move_status], 0
.front: xor ecx, ecx                    ; ECX = bytes done
.f:     mov eax, [move_len]
        sub eax, ecx
        jz .done
        mov [span], eax
        mov ebx, side_src
        call side_addr
        mov esi, eax
        mov ebx, side_dst
        call side_addr
        mov edi, eax
        push ecx
        mov ecx, [span]
        call copy_fwd
        pop ecx
        add ecx, [span]
        jmp .f
.back:  mov ecx, [move_len]             ; ECX = bytes left
.b:     jecxz .done
        mov [span], ecx
        mov ebx, side_src
        call side_end
        mov esi, eax
        mov ebx, side_dst
        call side_end
        mov edi, eax
        push ecx
        mov ecx, [span]
        call copy_back
        pop ecx
        sub ecx, [span]
        jmp .b
.done:  mov al, [move_status]
.out:   ret

; A side of a region at ESI into the record at EBX: type (dword), handle
; entry, start (linear for conventional memory, byte in the handle for
; expanded). Carry with AL = the error.
parse_side:
        movzx eax, byte [esi]
        mov [ebx], eax
        cmp al, 1
        je .ems
        mov al, 0x98
        ja .bad
        movzx eax, word [esi+5]         ; segment
        shl eax, 4
        movzx edx, word [esi+3]
        add eax, edx
        mov [ebx+8], eax
        mov dword [ebx+4], 0
        add eax, [move_len]
        cmp eax, 0x100000
        mov al, 0xA2
        ja .bad
        clc
        ret
.ems:   push esi
        push ebx
        movzx eax, word [esi+1]
        call get_handle_ax
        mov edi, esi
        pop ebx
        pop esi
        jc .bad
        mov [ebx+4], edi
        movzx eax, word [esi+3]         ; offset
        cmp eax, 0x3FFF
        mov al, 0x95
        ja .bad
        movzx eax, word [esi+5]         ; logical page
        cmp ax, [edi+H_COUNT]
        mov al, 0x8A
        jae .bad
        movzx eax, word [esi+5]
        shl eax, 14
        movzx edx, word [esi+3]
        add eax, edx
        mov [ebx+8], eax
        add eax, [move_len]
        movzx edx, word [edi+H_COUNT]
        shl edx, 14
        cmp eax, edx
        mov al, 0x93
        ja .bad
        clc
        ret
.bad:   stc
        ret

; ESI = the handle whose number is in AX, carry and AL = 83h for none.
get_handle_ax:
        movzx ebx, ax
        cmp ebx, MAX_H
        jae .bad
        mov esi, ebx
        shl esi, 5                      ; H_SIZE
        add esi, ems_handles
        test byte [esi+H_USED], 1
        jz .bad
        clc
        ret
.bad:   mov al, 0x83
        stc
        ret

; EAX = address of byte ECX of the side at EBX; [span] shrinks to what
; stays contiguous from there.
side_addr:
        mov eax, [ebx+8]
        add eax, ecx
        cmp dword [ebx], 0
        je .out
        push edx
        mov edx, eax
        and edx, 0x3FFF
        push edx
        sub edx, 0x4000
        neg edx
        cmp edx, [span]
        jae .fits
        mov [span], edx
.fits:  pop edx
        call ems_phys
        pop edx
.out:   ret

; EAX = address after the ECX-th byte of the side at EBX, [span] shrinks
; to what stays contiguous below it.
side_end:
        mov eax, [ebx+8]
        add eax, ecx
        cmp dword [ebx], 0
        je .out
        dec eax
        push edx
        mov edx, eax
        and edx, 0x3FFF
        inc edx
        cmp edx, [span]
        jae .fits
        mov [span], edx
.fits:  pop edx
        call ems_phys
        inc eax
.out:   ret

; EAX = physical address of byte EAX of the handle in side EBX.
ems_phys:
        push edx
        push esi
        mov esi, [ebx+4]
        mov edx, eax
        shr edx, 14
        movzx esi, word [esi+H_START]
        add edx, esi
        movzx edx, word [pmap+edx*2]
        shl edx, 14
        and eax, 0x3FFF
        add eax, edx
        add eax, [pool_phys]
        pop esi
        pop edx
        ret

f58:    mov al, [ebp+R_EAX]
        cmp al, 1
        ja sub_bad
        xor ecx, ecx
        cmp word [frame_seg_pm], 0
        je .count
        mov cl, NPHYS
.count: mov [ebp+R_ECX], cx
        test al, al
        jnz .ok
        jecxz .ok
        call ptr_es_di
        mov ax, [frame_seg_pm]
        xor edx, edx
.p:     mov [edi], ax
        mov [edi+2], dx
        add ax, 0x400
        inc edx
        add edi, 4
        loop .p
.ok:    xor al, al
        ret

f59:    mov al, [ebp+R_EAX]
        cmp al, 1
        je .raw
        ja sub_bad
        call ptr_es_di
        mov word [edi], 0x0400          ; a raw page is 16 KB
        mov word [edi+2], 0             ; no alternate register sets
        mov word [edi+4], CTX_SIZE
        mov dword [edi+6], 0            ; no DMA register sets, no DMA mode
        xor al, al
        ret
.raw:   jmp f42

; Alternate map register sets: none of their own, but the set the system
; names is a save area that 5B00h fills and 5B01h maps from.
f5b:    mov al, [ebp+R_EAX]
        cmp al, 8
        ja sub_bad
        cmp al, 1
        jb .get
        je .set
        cmp al, 2
        je .size
        cmp al, 3
        je .alloc
        cmp al, 4
        je .dealloc
        cmp al, 5
        je .alloc
        jmp .dealloc                    ; DMA sets: nothing to switch
.get:   mov byte [ebp+R_EBX], 0
        mov eax, [alt_ptr]
        mov [ebp+R_EDI], ax
        shr eax, 16
        mov [V_ES], eax
        mov eax, [alt_ptr]
        test eax, eax
        jz .ok
        movzx edi, ax
        shr eax, 16
        shl eax, 4
        add edi, eax
        call ctx_store
.ok:    xor al, al
        ret
.set:   mov al, 0x9C
        cmp byte [ebp+R_EBX], 0
        jne .out
        movzx eax, word [V_ES]
        shl eax, 16
        mov ax, [ebp+R_EDI]
        mov [alt_ptr], eax
        test eax, eax
        jz .ok
        call ptr_es_di
        mov esi, edi
        call ctx_load
        jc .out
        xor al, al
.out:   ret
.size:  mov word [ebp+R_EDX], CTX_SIZE
        xor al, al
        ret
.alloc: mov byte [ebp+R_EBX], 0
        xor al, al
        ret
.dealloc:
        mov al, 0x9C
        cmp byte [ebp+R_EBX], 0
        jne .out
        xor al, al
        ret

f5c:    xor al, al
        ret

; The operating-system functions stay closed to programs.
f5d:    mov al, [ebp+R_EAX]
        cmp al, 2
        ja sub_bad
        mov al, 0xA4
        ret

; ---------------------------------------------------------------------------
; VCPI 1.0: DOS extenders switch to protected mode through us and back, and
; take 4 KB pages from the pool.
vcpi:   movzx ecx, byte [ebp+R_EAX]
        mov al, 0x8F
        cmp ecx, 0x0C
        ja .status
        cld
        call [vcpi_functions+ecx*4]
.status:
        mov [ebp+R_EAX+1], al
        jmp v86_return

vcpi_functions:
        dd v00, v01, v02, v03, v04, v05, v06, v07, v08, v09, v0a, v0b, v0c

v00:    mov word [ebp+R_EBX], 0x0100
        xor al, al
        ret

; The client's first page table gets our entries up to our own area, its
; GDT our code and data descriptors; EBX is our entry point.
v01:    call ptr_es_di
        mov esi, PT_LIN
        mov ecx, VCPI_PTES
        rep movsd
        add word [ebp+R_EDI], VCPI_PTES * 4
        call ptr_ds_si
        mov edi, esi
        mov esi, SYS_LIN + GDT_OFF + SEL_CODE
        mov ecx, 4
        rep movsd
        mov esi, SYS_LIN + GDT_OFF + SEL_DATA
        movsd
        movsd
        mov dword [ebp+R_EBX], vcpi_entry
        xor al, al
        ret

v02:    movzx edx, word [total_pages]
        shl edx, 14
        add edx, [pool_phys]
        sub edx, 0x1000
        mov [ebp+R_EDX], edx
        xor al, al
        ret

v03:    call free_4k_count
        mov [ebp+R_EDX], edx
        xor al, al
        ret

v04:    call alloc_4k
        mov al, 0x88
        jc .out
        mov [ebp+R_EDX], edx
        xor al, al
.out:   ret

v05:    mov edx, [ebp+R_EDX]
        call free_4k
        mov al, 0x8A
        jc .out
        xor al, al
.out:   ret

v06:    movzx ecx, word [ebp+R_ECX]
        mov al, 0x8B
        cmp ecx, 0xFF
        ja .out
        mov edx, [PT_LIN+ecx*4]
        and edx, 0xFFFFF000
        mov [ebp+R_EDX], edx
        xor al, al
.out:   ret

v07:    mov eax, cr0
        mov [ebp+R_EBX], eax
        xor al, al
        ret

v08:    call ptr_es_di
        mov eax, dr0
        stosd
        mov eax, dr1
        stosd
        mov eax, dr2
        stosd
        mov eax, dr3
        stosd
        mov eax, dr6
        stosd
        mov eax, dr7
        stosd
        mov eax, dr6
        stosd
        mov eax, dr7
        stosd
        xor al, al
        ret

v09:    call ptr_es_di
        mov eax, [edi]
        mov dr0, eax
        mov eax, [edi+4]
        mov dr1, eax
        mov eax, [edi+8]
        mov dr2, eax
        mov eax, [edi+12]
        mov dr3, eax
        mov eax, [edi+24]
        mov dr6, eax
        mov eax, [edi+28]
        and eax, ~0x2000                ; no general detect under us
        mov dr7, eax
        xor al, al
        ret

; The interrupt controllers stay where the firmware put them.
v0a:    mov word [ebp+R_EBX], 0x08
        mov word [ebp+R_ECX], 0x70
        xor al, al
        ret

v0b:    xor al, al
        ret

; To the client's protected mode: ESI is the linear address of its CR3,
; GDTR and IDTR addresses, LDTR, TR and CS:EIP.
v0c:    mov esi, [ebp+R_ESI]
        cmp esi, 0x10FFE8
        ja .bad
        mov eax, [esi]
        mov cr3, eax
        mov eax, [esi+4]
        lgdt [eax]
        mov eax, [esi+8]
        lidt [eax]
        lldt [esi+0x0C]
        movzx eax, word [esi+0x0E]      ; its TSS must not be marked busy
        and eax, 0xFFF8
        mov edx, [esi+4]
        mov edx, [edx+2]
        and byte [edx+eax+5], ~2
        ltr [esi+0x0E]
        jmp far [esi+0x10]
.bad:   mov al, 0x8F
        ret

; 4 KB pages of the pool: a 16 KB pool page marked 2 is split into four,
; its bits in vcpi_sub saying which are taken.
alloc_4k:
        movzx ecx, word [total_pages]
        xor ebx, ebx
.part:  cmp ebx, ecx
        jae .whole
        cmp byte [pool_used+ebx], 2
        jne .next
        cmp byte [vcpi_sub+ebx], 0x0F
        jne .take
.next:  inc ebx
        jmp .part
.whole: cmp word [free_pages], 0
        je .none
        xor ebx, ebx
.free:  cmp byte [pool_used+ebx], 0
        je .got
        inc ebx
        jmp .free
.got:   mov byte [pool_used+ebx], 2
        mov byte [vcpi_sub+ebx], 0
        dec word [free_pages]
.take:  movzx eax, byte [vcpi_sub+ebx]
        not eax
        bsf ecx, eax
        btr eax, ecx
        not eax
        mov [vcpi_sub+ebx], al
        mov edx, ebx
        shl edx, 14
        shl ecx, 12
        add edx, ecx
        add edx, [pool_phys]
        clc
        ret
.none:  stc
        ret

; Frees the page at physical EDX; carry when it is not one we gave.
free_4k:
        mov eax, edx
        sub eax, [pool_phys]
        jb .bad
        test eax, 0xFFF
        jnz .bad
        mov ebx, eax
        shr ebx, 14
        cmp bx, [total_pages]
        jae .bad
        cmp byte [pool_used+ebx], 2
        jne .bad
        shr eax, 12
        and eax, 3
        movzx ecx, byte [vcpi_sub+ebx]
        btr ecx, eax
        jnc .bad
        mov [vcpi_sub+ebx], cl
        test cl, cl
        jnz .ok
        mov byte [pool_used+ebx], 0
        inc word [free_pages]
.ok:    clc
        ret
.bad:   stc
        ret

; EDX = the 4 KB pages still to give.
free_4k_count:
        movzx edx, word [free_pages]
        shl edx, 2
        movzx ecx, word [total_pages]
        xor ebx, ebx
        jecxz .done
.p:     cmp byte [pool_used+ebx], 2
        jne .n
        mov al, [vcpi_sub+ebx]
        mov ah, 4
.bit:   shr al, 1
        sbb ah, 0                       ; a taken page counts one less
        test al, al
        jnz .bit
        movzx eax, ah
        add edx, eax
.n:     inc ebx
        loop .p
.done:  ret

; The entry the client calls from protected mode (a 32-bit far call, our
; code descriptor in its GDT, our data descriptor after it): AX=DE0Ch goes
; back to V86 mode with the frame on its stack, DE03h-DE05h are served.
vcpi_entry:
        cmp ax, 0xDE0C
        je .back
        push ds
        push ebx
        push ecx
        push eax
        mov bx, cs
        add bx, 8
        mov ds, bx
        cmp al, 0x03
        je .count
        cmp al, 0x04
        je .alloc
        cmp al, 0x05
        je .free
        pop eax
        mov ah, 0x8F
        jmp .out
.count: call free_4k_count
        pop eax
        mov ah, 0
        jmp .out
.alloc: call alloc_4k
        pop eax
        mov ah, 0x88
        jc .out
        mov ah, 0
        jmp .out
.free:  call free_4k
        pop eax
        mov ah, 0x8A
        jc .out
        mov ah, 0
.out:   pop ecx
        pop ebx
        pop ds
        retf
.back:  cli
        mov bx, cs
        add bx, 8
        mov ds, bx
        xor ebx, ebx                    ; the V86 frame past the return address
.copy:  mov ecx, [ss:esp+8+ebx*4]
        mov [vcpi_frame+ebx*4], ecx
        inc ebx
        cmp ebx, 9
        jb .copy
        mov ecx, [cr3_value]
        mov cr3, ecx
        lgdt [pm_gdtr]
        lidt [pm_idtr]
        jmp SEL_CODE:.ours
.ours:  mov cx, SEL_DATA
        mov ds, cx
        mov es, cx
        mov ss, cx
        mov esp, V_EIP
        xor ecx, ecx
        lldt cx
        and byte [SYS_LIN + GDT_OFF + SEL_TSS + 5], ~2
        mov cx, SEL_TSS
        ltr cx
        push eax
        mov esi, vcpi_frame
        mov edi, V_EIP
        mov ecx, 9
        rep movsd
        pop eax
        or dword [V_FL], 0x23000        ; V86 mode with IOPL 3
        iretd

msg_monitor:    db "KRVEMM: fault inside the monitor, stopped", 10, 0

                align 4
res_seg:        dw 0
resume_ss:      dw 0
resume_sp:      dw 0
frame_seg_pm:   dw 0
total_pages:    dw 0
free_pages:     dw 0
pmap_used:      dw 0
no_ems:         db 0
v_a20:          db 1
kbc_d1:         db 0
copy_mode:      db 0
pair_mode:      db 0
has_invlpg:     db 0
                align 4
ems_vector:     dd 0                    ; INT 67h as we set it
move_status:    db 0
                align 4
pool_phys:      dd 0
alt_ptr:        dd 0
cr3_value:      dd 0
pm_gdtr:        dw 7 * 8 - 1
                dd SYS_LIN + GDT_OFF
pm_idtr:        dw 256 * 8 - 1
                dd SYS_LIN + IDT_OFF
vcpi_frame:     times 9 dd 0
xs:             dd 0
xd:             dd 0
move_len:       dd 0
span:           dd 0
side_src:       dd 0, 0, 0
side_dst:       dd 0, 0, 0
phys_map:       times NPHYS dd 0
pm_end:

; Zeroed tables after the image.
ems_handles         equ pm_start + ((pm_end - pm_start + 15) & ~15)
pmap            equ ems_handles + MAX_H * H_SIZE
pool_used       equ pmap + MAX_PAGES * 2
vcpi_sub        equ pool_used + MAX_PAGES
tables_end      equ vcpi_sub + MAX_PAGES
        times ((tables_end - pm_start) <= (PM_LIMIT - PM_OFF)) - 1 db 0
