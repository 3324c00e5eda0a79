; The video BIOS of the IBM EGA and of the IBM CGA: one source, assembled
; twice (-DEGA or -DCGA). The system BIOS runs it as the option ROM at
; C0000h; it takes INT 10h and keeps the BIOS data area as the IBM BIOSes of
; these cards do. The EGA's registers are write-only, so everything a call
; needs is taken from the data area and the mode table, never read back.
; The fonts are included from the files the build extracts (font8.bin, and
; font14.bin for the EGA).
        cpu 386
        bits 16
        org 0

%ifdef EGA
%elifdef CGA
%else
%error "assemble with -DEGA or -DCGA"
%endif

; Mode kinds.
K_TEXT   equ 0                          ; character cells at B800h
K_CGA2   equ 1                          ; 320 x 200 in 2 bits a pixel, two banks
K_CGA1   equ 2                          ; 640 x 200 in 1 bit a pixel, two banks
K_PLANAR equ 3                          ; EGA planes at A000h

; The BIOS data area (segment 40h).
B_EQUIP   equ 0x10
B_MODE    equ 0x49
B_COLS    equ 0x4A
B_PAGESZ  equ 0x4C
B_PAGEST  equ 0x4E
B_CURPOS  equ 0x50
B_CURTYPE equ 0x60
B_PAGE    equ 0x62
B_CRTC    equ 0x63
B_MSR     equ 0x65
B_PAL     equ 0x66
B_ROWS    equ 0x84
B_CHEIGHT equ 0x85
B_INFO    equ 0x87
B_SWITCH  equ 0x88

; The caller's registers on the stack of INT 10h.
F_AX equ 0
F_BX equ 2
F_CX equ 4
F_DX equ 6
F_BP equ 8
F_ES equ 16

; One mode. `window` is the video memory window in paragraphs, which bounds
; the display pages.
struc MT
.mode:    resb 1
.kind:    resb 1
.cols:    resb 1
.cheight: resb 1
.lines:   resw 1                        ; pixel rows
.pagesz:  resw 1
.seg:     resw 1
.window:  resw 1
.msr:     resb 1
.pal:     resb 1
.crtc:    resw 1
%ifdef EGA
.misc:    resb 1
.seq:     resb 4                        ; sequencer 1-4
.regs:    resb 25                       ; CRTC 0-24
.attr:    resb 20
.gfx:     resb 9
%else
.regs:    resb 16                       ; 6845 R0-R15
%endif
endstruc

rom_start:
        db 0x55, 0xAA
        db 0                            ; size in 512-byte blocks (set by the build)
        jmp init
        times 0x18 - ($ - $$) db 0
        dw 0                            ; no PCI data structure
        dw 0
%ifdef EGA
        db "IBM compatible EGA video BIOS", 0
%else
        db "IBM compatible CGA video BIOS", 0
%endif

; ---------------------------------------------------------------- start-up
init:
        pushad
        push ds
        push es
        xor ax, ax
        mov ds, ax
        mov word [0x10 * 4], int10
        mov [0x10 * 4 + 2], cs
        push 0x40
        pop ds
%ifdef EGA
        and word [B_EQUIP], ~0x30       ; a card with a BIOS of its own
        mov byte [B_INFO], 0x60         ; 256 KB, colour, cursor emulation on
        mov byte [B_SWITCH], 0xF9       ; enhanced colour display
%else
        and word [B_EQUIP], ~0x30
        or word [B_EQUIP], 0x20         ; 80 x 25 colour
%endif
        mov ax, 0x0003
        int 0x10
        pop es
        pop ds
        popad
        retf

; ---------------------------------------------------------------- dispatch
int10:
        sti
        cld
        push es
        push ds
        push di
        push si
        push bp
        push dx
        push cx
        push bx
        push ax
        mov bp, sp
        push 0x40
        pop ds
        cmp ah, (functions_end - functions) / 2
        jae .out
        movzx si, ah
        add si, si
        call [cs:functions + si]
.out:   pop ax
        pop bx
        pop cx
        pop dx
        pop bp
        pop si
        pop di
        pop ds
        pop es
        iret

functions:
        dw set_mode, set_cursor_type, set_cursor_pos, get_cursor, light_pen
        dw set_page, scroll_up, scroll_down, read_char, write_char_attr
        dw write_char, set_colour, write_pixel, read_pixel, teletype
        dw get_mode, palette, char_gen, alt_select, write_string
functions_end:

nothing:
light_pen:
        mov byte [bp + F_AX + 1], 0     ; the pen has not triggered
        ret

; ---------------------------------------------------------------- helpers

; AL = mode -> CS:SI its table entry; CF when the card has no such mode.
find_mode:
        mov si, modes
.next:  cmp byte [cs:si + MT.mode], 0xFF
        je .none
        cmp [cs:si + MT.mode], al
        je .found
        add si, MT_size
        jmp .next
.none:  stc
        ret
.found: clc
        ret

; -> CS:SI the entry of the current mode, ES its video segment.
cur_mode:
        push ax
        mov al, [B_MODE]
        call find_mode
        jnc .ok
        mov si, modes + 3 * MT_size     ; never set: mode 3
.ok:    mov es, [cs:si + MT.seg]
        pop ax
        ret

; -> AL rows on the screen, AH columns.
screen_size:
%ifdef EGA
        mov al, [B_ROWS]
        inc al
%else
        mov al, 25
%endif
        mov ah, [B_COLS]
        ret

; CRTC register AL = AH.
crtc_set:
        push dx
        mov dx, [B_CRTC]
        out dx, al
        inc dx
        xchg al, ah
        out dx, al
        xchg al, ah
        pop dx
        ret

%ifdef EGA
; Sequencer register AL = AH.
seq_set:
        push dx
        mov dx, 0x3C4
        out dx, ax
        pop dx
        ret

; Graphics controller register AL = AH.
gfx_set:
        push dx
        mov dx, 0x3CE
        out dx, ax
        pop dx
        ret

; The graphics controller back to plain writes: every bit, no function,
; no set/reset.
gfx_plain:
        push ax
        mov ax, 0xFF08
        call gfx_set
        mov ax, 0x0003
        call gfx_set
        mov ax, 0x0001
        call gfx_set
        mov ax, 0x0000
        call gfx_set
        pop ax
        ret

; Attribute controller register AL = AH, the palette shown again afterwards.
attr_set:
        push dx
        push ax
        push ax
        mov dx, [B_CRTC]
        add dx, 6
        in al, dx                       ; the flip-flop to the index
        mov dx, 0x3C0
        pop ax
        out dx, al
        xchg al, ah
        out dx, al
        mov al, 0x20
        out dx, al
        pop ax
        pop dx
        ret
%endif

; BH = page -> AX its start in video memory; CF when the mode has no such page.
page_start:
        push bx
        push dx
        push si
        call cur_mode
        cmp bh, 8
        jae .bad
        movzx ax, bh
        inc ax
        mul word [B_PAGESZ]             ; DX:AX = end of the page
        shl edx, 16
        mov dx, ax
        movzx eax, word [cs:si + MT.window]
        shl eax, 4
        cmp edx, eax
        ja .bad
        movzx ax, bh
        mul word [B_PAGESZ]
        clc
        jmp .out
.bad:   stc
.out:   pop si
        pop dx
        pop bx
        ret

; Page BH, row DH, column DL of a text mode -> DI the cell's offset.
text_offset:
        push ax
        push dx
        call page_start
        jc .out
        mov di, ax
        mov al, dh
        mul byte [B_COLS]
        movzx dx, dl
        add ax, dx
        add ax, ax
        add di, ax
        clc
.out:   pop dx
        pop ax
        ret

; Programs the hardware cursor from page BH's position when BH is shown.
update_cursor:
        cmp bh, [B_PAGE]
        jne .out
        push ax
        push bx
        push dx
        push si
        push es
        call cur_mode
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .done
        movzx bx, bh
        add bx, bx
        mov dx, [B_CURPOS + bx]
        mov al, dh
        mul byte [B_COLS]
        movzx dx, dl
        add ax, dx
        mov bx, [B_PAGEST]
        shr bx, 1
        add bx, ax
        mov al, 0x0E
        mov ah, bh
        call crtc_set
        mov al, 0x0F
        mov ah, bl
        call crtc_set
.done:  pop es
        pop si
        pop dx
        pop bx
        pop ax
.out:   ret

; Programs the cursor shape of CX (CH start, CL end; bit 5 of CH hides it).
program_cursor:
        push ax
        push cx
%ifdef EGA
        test ch, 0x20
        jnz .hide
        ; A shape given for 8-line cells is moved to the bottom of taller
        ; cells, unless the program turned emulation off.
        mov al, [B_CHEIGHT]
        cmp al, 8
        jbe .set
        test byte [B_INFO], 1
        jnz .set
        cmp ch, 8
        jae .set
        cmp cl, 8
        jae .set
        sub al, 8
        cmp ch, 4
        jb .end
        add ch, al
.end:   cmp cl, 4
        jb .set
        add cl, al
.set:   inc cl                          ; the EGA's end register is one past the last line
        and cl, 0x1F
        jmp .write
.hide:  mov cx, 0x1E00
.write:
%endif
        mov al, 0x0A
        mov ah, ch
        call crtc_set
        mov al, 0x0B
        mov ah, cl
        call crtc_set
        pop cx
        pop ax
        ret

; ---------------------------------------------------------------- AH=00h
set_mode:
        mov ah, al
        and al, 0x7F
        call find_mode
        jc .out                         ; not a mode of this card: nothing changes
        mov [B_MODE], al
        movzx ax, byte [cs:si + MT.cols]
        mov [B_COLS], ax
        mov ax, [cs:si + MT.pagesz]
        mov [B_PAGESZ], ax
        xor ax, ax
        mov [B_PAGEST], ax
        mov [B_PAGE], al
        push ds
        pop es
        mov di, B_CURPOS
        mov cx, 8
        rep stosw
        mov word [B_CURTYPE], 0x0607
        mov ax, [cs:si + MT.crtc]
        mov [B_CRTC], ax
        mov al, [cs:si + MT.msr]
        mov [B_MSR], al
        mov al, [cs:si + MT.pal]
        mov [B_PAL], al
%ifdef EGA
        mov byte [B_ROWS], 24
        movzx ax, byte [cs:si + MT.cheight]
        mov [B_CHEIGHT], ax
        mov al, [bp + F_AX]
        and al, 0x80
        and byte [B_INFO], 0x7F
        or [B_INFO], al

        ; Sequencer held in reset while the clock changes.
        mov dx, 0x3C4
        mov ax, 0x0100
        out dx, ax
        mov cx, 1
.seq:   mov al, cl
        mov bx, cx
        mov ah, [cs:si + MT.seq - 1 + bx]
        out dx, ax
        inc cx
        cmp cx, 5
        jb .seq
        mov dx, 0x3C2
        mov al, [cs:si + MT.misc]
        out dx, al
        mov dx, 0x3C4
        mov ax, 0x0300
        out dx, ax
        mov dx, [B_CRTC]
        xor bx, bx
.crtc:  mov al, bl
        out dx, al
        inc dx
        mov al, [cs:si + MT.regs + bx]
        out dx, al
        dec dx
        inc bx
        cmp bx, 25
        jb .crtc
        add dx, 6
        in al, dx
        mov dx, 0x3C0
        xor bx, bx
.attr:  mov al, bl
        out dx, al
        mov al, [cs:si + MT.attr + bx]
        out dx, al
        inc bx
        cmp bx, 20
        jb .attr
        mov dx, 0x3CE
        xor bx, bx
.gfx:   mov al, bl
        mov ah, [cs:si + MT.gfx + bx]
        out dx, ax
        inc bx
        cmp bx, 9
        jb .gfx
%else
        mov dx, 0x3D8
        mov al, [cs:si + MT.msr]
        and al, ~0x08                   ; no picture while the 6845 changes
        out dx, al
        mov dx, 0x3D4
        xor bx, bx
.crtc:  mov al, bl
        out dx, al
        inc dx
        mov al, [cs:si + MT.regs + bx]
        out dx, al
        dec dx
        inc bx
        cmp bx, 16
        jb .crtc
        mov dx, 0x3D9
        mov al, [cs:si + MT.pal]
        out dx, al
%endif
        ; Video memory, unless bit 7 of the mode asks to keep it.
        test byte [bp + F_AX], 0x80
        jnz .kept
        mov es, [cs:si + MT.seg]
        xor di, di
        mov cx, [cs:si + MT.window]
        shl cx, 3                       ; words
        xor ax, ax
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .fill
        mov ax, 0x0720
.fill:  jcxz .whole
        rep stosw
        jmp .kept
.whole: mov cx, 0x8000
        rep stosw
.kept:
%ifdef EGA
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .fonts
        push si
        mov si, font14
        push cs
        pop es
        mov cx, 256
        xor dx, dx
        mov bx, 0x0E00
        call load_font
        pop si
.fonts:
        mov dx, [B_CRTC]
        add dx, 6
        in al, dx
        mov dx, 0x3C0
        mov al, 0x20
        out dx, al
%else
        mov dx, 0x3D8
        mov al, [cs:si + MT.msr]
        out dx, al
%endif
        ; Font pointers: the upper half of the 8-line set for CGA graphics,
        ; the set of the mode's cell height for graphics characters.
        xor ax, ax
        mov es, ax
        mov word [es:0x1F * 4], font8 + 1024
        mov [es:0x1F * 4 + 2], cs
        mov word [es:0x43 * 4], font8
%ifdef EGA
        cmp byte [cs:si + MT.cheight], 14
        jne .f8
        mov word [es:0x43 * 4], font14
.f8:
%endif
        mov [es:0x43 * 4 + 2], cs
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .out
        mov cx, 0x0607
        call program_cursor
        xor bh, bh
        call update_cursor
.out:   ret

; ---------------------------------------------------------------- AH=01h
set_cursor_type:
        mov [B_CURTYPE], cx
        call cur_mode
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .out
        call program_cursor
.out:   ret

; ---------------------------------------------------------------- AH=02h/03h
set_cursor_pos:
        cmp bh, 8
        jae .out
        movzx si, bh
        add si, si
        mov [B_CURPOS + si], dx
        call update_cursor
.out:   ret

get_cursor:
        mov ax, [B_CURTYPE]
        mov [bp + F_CX], ax
        xor ax, ax
        cmp bh, 8
        jae .out
        movzx si, bh
        add si, si
        mov ax, [B_CURPOS + si]
.out:   mov [bp + F_DX], ax
        ret

; ---------------------------------------------------------------- AH=05h
set_page:
        mov bh, al
        call page_start
        jc .out
        mov [B_PAGEST], ax
        mov [B_PAGE], bh
        mov bx, ax
        call cur_mode
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .start
        shr bx, 1                       ; text is counted in words
.start: mov al, 0x0C
        mov ah, bh
        call crtc_set
        mov al, 0x0D
        mov ah, bl
        call crtc_set
        mov bh, [B_PAGE]
        call update_cursor
.out:   ret

; ---------------------------------------------------------------- AH=06h/07h
scroll_up:
        xor si, si
        jmp scroll_common
scroll_down:
        mov si, 1
scroll_common:
        push bx
        mov bh, [B_PAGE]
        call page_start
        pop bx
        jc .out
        mov di, ax
        ; fall into scroll with the caller's window, clipped to the screen
        call scroll
.out:   ret

; Scrolls the window CH,CL - DH,DL of the page starting at DI by AL rows
; (0: clears it), up when SI is 0, down otherwise; new rows get BH.
scroll:
        push bp
        mov bp, sp
        sub sp, 16
        ; locals
%define S_N     byte [bp - 1]
%define S_ATTR  byte [bp - 2]
%define S_DIR   word [bp - 4]
%define S_START word [bp - 6]
%define S_WIDTH word [bp - 8]
%define S_LINE  word [bp - 10]          ; pixel rows a character row
%define S_BPC   word [bp - 12]          ; bytes a cell is wide
%define S_KIND  byte [bp - 13]
%define S_SRC   byte [bp - 14]          ; source character row
%define S_LEFT  byte [bp - 15]          ; the window's first column
        mov S_N, al
        mov S_ATTR, bh
        mov S_DIR, si
        mov S_START, di
        push ax
        call screen_size                ; AL rows, AH columns
        dec al
        dec ah
        cmp dh, al
        jbe .r
        mov dh, al
.r:     cmp dl, ah
        jbe .c
        mov dl, ah
.c:     pop ax
        cmp ch, dh
        ja .done
        cmp cl, dl
        ja .done
        mov al, dh
        sub al, ch
        inc al                          ; rows in the window
        cmp S_N, 0
        je .all
        cmp S_N, al
        jbe .n
.all:   mov S_N, al
.n:
        call cur_mode
        mov al, [cs:si + MT.kind]
        mov S_KIND, al
        mov S_BPC, 1
        mov S_LINE, 8
        cmp al, K_CGA2
        jne .b
        mov S_BPC, 2
.b:
%ifdef EGA
        cmp al, K_PLANAR
        jne .h
        mov ax, [B_CHEIGHT]
        mov S_LINE, ax
        mov ax, 0x0105                  ; write mode 1: the latches copy all planes
        call gfx_set
.h:
%endif
        cmp S_KIND, K_TEXT
        jne .gw
        mov S_BPC, 2
        mov S_LINE, 1
.gw:    mov S_LEFT, cl
        mov al, dl
        sub al, cl
        inc al
        movzx ax, al
        cmp S_BPC, 1
        je .w1
        add ax, ax
.w1:    mov S_WIDTH, ax
        push es
        pop ds                          ; both in video memory
        ; rows: up copies top+n..bottom to top.., down the other way round.
        mov bl, ch                      ; destination character row
        mov bh, dh
        cmp S_DIR, 0
        je .rows
        xchg bl, bh
.rows:  ; row BL: copy from BL +/- n when that row is in the window, else fill
        mov al, bl
        cmp S_DIR, 0
        jne .dn
        add al, S_N
        cmp al, dh
        ja .fillrow
        jmp .copyrow
.dn:    sub al, S_N
        jc .fillrow
        cmp al, ch
        jb .fillrow
.copyrow:
        push cx
        mov S_SRC, al
        xor si, si                      ; pixel row in the character row
.cl:    mov al, bl
        call .addr
        mov di, ax
        mov al, S_SRC
        call .addr
        push si
        mov si, ax
        mov cx, S_WIDTH
        rep movsb
        pop si
        inc si
        cmp si, S_LINE
        jb .cl
        pop cx
        jmp .nextrow
.fillrow:
        push cx
        xor si, si
.fl:    mov al, bl
        push bx
        call .addr
        pop bx
        mov di, ax
        mov cx, S_WIDTH
        call .fill
        inc si
        cmp si, S_LINE
        jb .fl
        pop cx
.nextrow:
        cmp S_DIR, 0
        jne .up
        cmp bl, bh
        je .end
        inc bl
        jmp .rows
.up:    cmp bl, bh
        je .end
        dec bl
        jmp .rows
.end:
%ifdef EGA
        cmp S_KIND, K_PLANAR
        jne .restore
        mov ax, 0x0005
        call gfx_set
        mov ax, 0x0001
        call gfx_set
        mov ax, 0x0000
        call gfx_set
.restore:
%endif
        push 0x40
        pop ds
.done:  mov sp, bp
        pop bp
        ret

; Character row AL, pixel row SI, window column CL -> AX the offset.
.addr:
        push dx
        push bx
        movzx bx, al
        cmp S_KIND, K_TEXT
        jne .ga
        ; text: (row * columns + column) * 2
        push ds
        push 0x40
        pop ds
        mov al, bl
        mul byte [B_COLS]
        pop ds
        movzx bx, S_LEFT
        add ax, bx
        add ax, ax
        add ax, S_START
        pop bx
        pop dx
        ret
.ga:    ; pixel row y = row * line + SI
        mov ax, bx
        mul S_LINE
        add ax, si
%ifdef EGA
        cmp S_KIND, K_PLANAR
        jne .cga
        push ds
        push 0x40
        pop ds
        movzx bx, byte [B_COLS]
        pop ds
        mul bx
        add ax, S_START
        jmp .col
.cga:
%endif
        call cga_line
.col:   push ax
        movzx ax, S_LEFT
        mul S_BPC
        mov bx, ax
        pop ax
        add ax, bx
        pop bx
        pop dx
        ret

; Fills CX bytes at ES:DI for a new row.
.fill:
        mov al, S_KIND
        cmp al, K_TEXT
        jne .gf
        mov ah, S_ATTR
        mov al, ' '
        shr cx, 1
        rep stosw
        ret
.gf:
%ifdef EGA
        cmp al, K_PLANAR
        jne .cf
        mov ax, 0x0005                  ; write mode 0 with the colour from set/reset
        call gfx_set
        mov ax, 0x0F01
        call gfx_set
        mov ah, S_ATTR
        and ah, 0x0F
        xor al, al
        call gfx_set
        rep stosb
        mov ax, 0x0105
        call gfx_set
        ret
.cf:
%endif
        mov al, S_ATTR
        rep stosb
        ret

; AX = pixel row of a CGA graphics mode -> AX its offset.
cga_line:
        push dx
        push bx
        mov bx, ax
        shr ax, 1
        mov dx, 80
        mul dx
        test bl, 1
        jz .even
        add ax, 0x2000
.even:  pop bx
        pop dx
        ret

; ---------------------------------------------------------------- AH=08h
read_char:
        call cur_mode
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .graphics
        cmp bh, 8
        jae .out
        movzx di, bh
        add di, di
        mov dx, [B_CURPOS + di]
        call text_offset
        jc .out
        mov ax, [es:di]
        mov [bp + F_AX], ax
.out:   ret
.graphics:
        cmp bh, 8
        jae .out
        movzx di, bh
        add di, di
        mov dx, [B_CURPOS + di]
        call graphics_cell              ; ES:DI the cell, BX pixel rows, CL kind
        jc .out
        ; The cell as one bit a pixel (set where the pixel is not 0).
        sub sp, 16
        mov si, sp
        xor dx, dx
.row:   call cell_bits
        push bx
        mov bx, dx
        mov [ss:si + bx], al
        pop bx
        call next_cell_row
        inc dx
        cmp dx, bx
        jb .row
        ; Looked up in the font graphics characters are drawn with.
        call graphics_font              ; ES:DI the font, BX its height
        xor dx, dx                      ; character
.cmp:   push si
        push di
        mov cx, bx
.c1:    mov al, [es:di]
        cmp al, [ss:si]
        jne .miss
        inc si
        inc di
        loop .c1
        pop di
        pop si
        jmp .hit
.miss:  pop di
        pop si
        add di, bx
        inc dx
%ifdef CGA
        cmp dx, 128
        jne .more
        push ds
        push 0
        pop ds
        les di, [0x1F * 4]
        pop ds
.more:
%endif
        cmp dx, 256
        jb .cmp
        xor dx, dx
.hit:   add sp, 16
        mov [bp + F_AX], dl
        mov byte [bp + F_AX + 1], 0
        ret

; ---------------------------------------------------------------- AH=09h/0Ah
write_char_attr:
        mov di, 1
        jmp write_chars
write_char:
        xor di, di
; AL char, BL attribute or colour, BH page, CX count (clipped at the end of
; the page); DI 1 to write the attribute too. The cursor does not move.
write_chars:
        cmp bh, 8
        jae .out
        movzx si, bh
        add si, si
        mov dx, [B_CURPOS + si]
        push ax
        call screen_size                ; AL rows, AH columns
        cmp dh, al
        jae .drop
        cmp dl, ah
        jae .drop
        mov si, ax
        mul ah
        xchg ax, si                     ; SI cells on the page
        mov al, dh
        mul ah
        push dx
        movzx dx, dl
        add ax, dx
        pop dx
        sub si, ax                      ; cells from the cursor on
        cmp cx, si
        jbe .count
        mov cx, si
.count: call cur_mode
        pop ax
        jcxz .out
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .graphics
        push di
        call text_offset
        pop si
        jc .out
        mov ah, bl
.t:     test si, si
        jz .conly
        mov [es:di], ax
        jmp .tn
.conly: mov [es:di], al
.tn:    add di, 2
        loop .t
.out:   ret
.drop:  pop ax
        ret
.graphics:
.g:     call draw_char
        inc dl
        push ax
        call screen_size
        cmp dl, ah
        pop ax
        jb .gn
        xor dl, dl
        inc dh
.gn:    loop .g
        ret

; ---------------------------------------------------------------- graphics cells
; Page BH, cell DX -> ES:DI the cell's first byte, BX its pixel rows, CL the
; mode's kind; CF when there is no such page.
graphics_cell:
        push ax
        push si
        call page_start
        jc .out
        call cur_mode
        mov di, ax
        mov cl, [cs:si + MT.kind]
        mov bx, 8
        movzx ax, dh
        cmp cl, K_PLANAR
        je .planar
        shl ax, 3
        call cga_line
        add di, ax
        movzx ax, dl
        cmp cl, K_CGA2
        jne .one
        add ax, ax
.one:   add di, ax
        clc
        jmp .out
.planar:
%ifdef EGA
        mov bx, [B_CHEIGHT]
        push dx
        mul bx
        movzx dx, byte [B_COLS]
        mul dx
        pop dx
        add di, ax
        movzx ax, dl
        add di, ax
        clc
%endif
.out:   pop si
        pop ax
        ret

; Moves DI from one pixel row of a cell to the next (CL the kind).
next_cell_row:
        cmp cl, K_PLANAR
        jne .cga
        push ax
        movzx ax, byte [B_COLS]
        add di, ax
        pop ax
        ret
.cga:   xor di, 0x2000
        test di, 0x2000
        jnz .out
        add di, 80
.out:   ret

; The pixels of the cell row at ES:DI as one bit each (set where not 0) -> AL.
cell_bits:
        push cx
        push dx
        cmp cl, K_CGA1
        jne .n1
        mov al, [es:di]
        jmp .out
.n1:    cmp cl, K_CGA2
        jne .planar
        mov dx, [es:di]
        xchg dl, dh
        xor al, al
        mov cx, 8
.b:     shl al, 1
        test dh, 0xC0
        jz .z
        or al, 1
.z:     shl dx, 2
        loop .b
        jmp .out
.planar:
%ifdef EGA
        push ax
        xor dl, dl
        mov cx, 3
.p:     mov ah, cl
        mov al, 4
        call gfx_set
        or dl, [es:di]
        dec cx
        jns .p
        mov ax, 0x0004
        call gfx_set
        pop ax
        mov al, dl
%endif
.out:   pop dx
        pop cx
        ret

; The font graphics characters are drawn with -> ES:DI, BX its height (the
; CGA's upper 128 characters come from INT 1Fh).
graphics_font:
        push cs
        pop es
        mov di, font8
        mov bx, 8
%ifdef EGA
        push si
        call cur_mode_keep_es
        cmp byte [cs:si + MT.kind], K_PLANAR
        pop si
        jne .out
        push ds
        push 0
        pop ds
        les di, [0x43 * 4]
        pop ds
        mov bx, [B_CHEIGHT]
.out:
%endif
        ret

cur_mode_keep_es:
        push es
        call cur_mode
        pop es
        ret

; Draws character AL in colour BL (bit 7: exclusive or) on page BH, cell DX.
draw_char:
        pusha
        push es
        push fs
        mov bp, bx                      ; the colour
        push ax
        call graphics_cell              ; ES:DI, BX rows, CL kind
        pop ax
        jc .out
        push es
        push di
        push cx
        call graphics_font              ; ES:DI font, BX height
%ifdef CGA
        cmp al, 128
        jb .low
        sub al, 128
        push ds
        push 0
        pop ds
        les di, [0x1F * 4]
        pop ds
.low:
%endif
        movzx ax, al
        mul bx
        add di, ax
        mov si, di
        mov ax, es
        mov fs, ax                      ; FS:SI the glyph
        pop cx
        pop di
        pop es
        mov ax, bp
        mov ah, al                      ; AH the colour
%ifdef EGA
        cmp cl, K_PLANAR
        jne .cga
        ; Set/reset gives the colour; the bit mask picks the glyph's pixels.
        mov ax, 0x0005
        call gfx_set
        mov ax, 0x0F01
        call gfx_set
        mov ax, bp
        mov ah, al
        test ah, 0x80
        jnz .xor
        mov ax, 0x0000                  ; the cell's background first
        call gfx_set
        push di
        push bx
.clr:   mov [es:di], al
        call next_cell_row
        dec bx
        jnz .clr
        pop bx
        pop di
        jmp .fg
.xor:   mov ax, 0x1803
        call gfx_set
.fg:    mov ax, bp
        mov ah, al
        and ah, 0x0F
        xor al, al
        call gfx_set
.pl:    mov ah, [fs:si]
        mov al, 8
        call gfx_set
        mov al, [es:di]                 ; the latches
        mov [es:di], al
        inc si
        call next_cell_row
        dec bx
        jnz .pl
        call gfx_plain
        jmp .out
.cga:
%endif
        cmp cl, K_CGA1
        jne .c2
.c1:    mov al, [fs:si]
        test ah, 1
        jnz .c1s
        xor al, al
.c1s:   test ah, 0x80
        jz .c1w
        xor [es:di], al
        jmp .c1n
.c1w:   mov [es:di], al
.c1n:   inc si
        call next_cell_row
        dec bx
        jnz .c1
        jmp .out
.c2:    ; each glyph bit becomes two bits of the colour
        mov ch, ah
        and ch, 3
.c2r:   mov al, [fs:si]
        xor dx, dx
        push cx
        mov cl, 8
.c2b:   shl dx, 2
        shl al, 1
        jnc .c2z
        or dl, ch
.c2z:   dec cl
        jnz .c2b
        pop cx
        xchg dl, dh
        test ah, 0x80
        jz .c2w
        xor [es:di], dx
        jmp .c2n
.c2w:   mov [es:di], dx
.c2n:   inc si
        call next_cell_row
        dec bx
        jnz .c2r
.out:   pop fs
        pop es
        popa
        ret

; ---------------------------------------------------------------- AH=0Ch/0Dh
; Pixel CX, DX of page BH -> ES:DI its byte, CL the shift of its low bit, CH
; the kind; CF in text modes and outside the screen.
pixel_addr:
        push ax
        push bx
        push si
        call cur_mode
        mov al, [cs:si + MT.kind]
        cmp al, K_TEXT
        je .bad
        cmp dx, [cs:si + MT.lines]
        jae .bad
        movzx di, byte [cs:si + MT.cols]
        shl di, 3                       ; pixels in a row
        cmp cx, di
        jae .bad
        cmp al, K_PLANAR
        je .planar
        push ax
        mov ax, dx
        call cga_line
        mov di, ax
        pop ax
        mov bx, cx
        cmp al, K_CGA2
        jne .c1
        shr bx, 2
        add di, bx
        and cl, 3
        mov bl, 3
        sub bl, cl
        add bl, bl
        jmp .done
.c1:    shr bx, 3
        add di, bx
        and cl, 7
        mov bl, 7
        sub bl, cl
        jmp .done
.planar:
        push ax
        call page_start
        jc .badpop
        mov di, ax
        movzx ax, byte [cs:si + MT.cols]
        push dx
        mul dx
        pop dx
        add di, ax
        mov bx, cx
        shr bx, 3
        add di, bx
        pop ax
        and cl, 7
        mov bl, 7
        sub bl, cl
.done:  mov cl, bl
        mov ch, al
        clc
        jmp .out
.badpop:
        pop ax
.bad:   stc
.out:   pop si
        pop bx
        pop ax
        ret

write_pixel:
        call pixel_addr
        jc .out
%ifdef EGA
        cmp ch, K_PLANAR
        jne .cga
        mov bl, 1
        shl bl, cl
        push ax
        mov al, 8
        mov ah, bl
        call gfx_set                    ; the pixel's bit
        mov ax, 0x0F01
        call gfx_set
        pop ax
        mov bl, al
        mov ah, al
        and ah, 0x0F
        xor al, al
        call gfx_set                    ; its colour
        xor ah, ah
        test bl, 0x80
        jz .w
        mov ah, 0x18
.w:     mov al, 3
        call gfx_set
        mov al, [es:di]
        mov [es:di], al
        call gfx_plain
        ret
.cga:
%endif
        mov ah, 3
        cmp ch, K_CGA2
        je .m
        mov ah, 1
.m:     mov bl, al
        and al, ah
        shl al, cl
        shl ah, cl
        test bl, 0x80
        jnz .x
        not ah
        and [es:di], ah
        or [es:di], al
        ret
.x:     xor [es:di], al
.out:   ret

read_pixel:
        call pixel_addr
        jc .out
%ifdef EGA
        cmp ch, K_PLANAR
        jne .cga
        xor bl, bl
        mov bh, 3
.p:     mov al, 4
        mov ah, bh
        call gfx_set
        mov al, [es:di]
        shr al, cl
        and al, 1
        shl bl, 1
        or bl, al
        dec bh
        jns .p
        mov ax, 0x0004
        call gfx_set
        mov [bp + F_AX], bl
        ret
.cga:
%endif
        mov al, [es:di]
        shr al, cl
        mov ah, 3
        cmp ch, K_CGA2
        je .m
        mov ah, 1
.m:     and al, ah
        mov [bp + F_AX], al
.out:   ret

; ---------------------------------------------------------------- AH=0Eh
teletype:
        mov bh, [B_PAGE]
        xor cl, cl
        call tty_char
        ret

; Writes AL as a teletype at page BH's cursor: bell, backspace, carriage
; return and line feed act, the screen scrolls at its end. CL 1 writes BL as
; the attribute of text modes too; graphics modes draw in colour BL.
tty_char:
        pusha
        push es
        cmp bh, 8
        jae .out
        movzx si, bh
        add si, si
        mov dx, [B_CURPOS + si]
        cmp al, 7
        je .out                         ; no speaker beep from the video BIOS
        cmp al, 8
        jne .nbs
        test dl, dl
        jz .store
        dec dl
        jmp .store
.nbs:   cmp al, 0x0D
        jne .ncr
        xor dl, dl
        jmp .store
.ncr:   cmp al, 0x0A
        je .lf
        push si
        call cur_mode
        cmp byte [cs:si + MT.kind], K_TEXT
        pop si
        jne .gr
        push dx
        call text_offset
        pop dx
        jc .out
        mov ah, bl
        test cl, cl
        jz .conly
        mov [es:di], ax
        jmp .adv
.conly: mov [es:di], al
        jmp .adv
.gr:    call draw_char
.adv:   inc dl
        call screen_size
        cmp dl, ah
        jb .store
        xor dl, dl
.lf:    inc dh
        call screen_size
        cmp dh, al
        jb .store
        dec al
        mov dh, al
        ; One row up; the new row takes the attribute under the cursor
        ; (graphics: colour 0).
        push si
        call cur_mode
        xor bl, bl
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .sc
        push dx
        call text_offset
        pop dx
        jc .sc
        mov bl, [es:di + 1]
.sc:    push dx
        push bx
        call page_start
        mov di, ax
        pop bx
        mov bh, bl
        mov al, 1
        xor cx, cx
        mov dx, 0xFFFF
        xor si, si
        call scroll
        pop dx
        pop si
.store: mov [B_CURPOS + si], dx
        mov ax, si
        shr ax, 1
        mov bh, al
        call update_cursor
.out:   pop es
        popa
        ret

; ---------------------------------------------------------------- AH=0Fh
get_mode:
        mov al, [B_MODE]
%ifdef EGA
        mov ah, [B_INFO]
        and ah, 0x80
        or al, ah
%endif
        mov ah, [B_COLS]
        mov [bp + F_AX], ax
        mov al, [B_PAGE]
        mov [bp + F_BX + 1], al
        ret

; ---------------------------------------------------------------- AH=13h
write_string:
        push fs
        mov fs, [bp + F_ES]
        mov si, [bp + F_BP]
        cmp bh, 8
        jae .out
        call screen_size
        cmp dh, al
        jae .out
        cmp dl, ah
        jae .out
        movzx di, bh
        add di, di
        push word [B_CURPOS + di]
        mov [B_CURPOS + di], dx
        jcxz .done
.c:     mov al, [fs:si]
        inc si
        test byte [bp + F_AX], 2
        jz .w
        mov bl, [fs:si]
        inc si
.w:     push cx
        mov cl, 1
        call tty_char
        pop cx
        loop .c
.done:  pop dx
        test byte [bp + F_AX], 1
        jnz .out
        mov [B_CURPOS + di], dx
        call update_cursor
.out:   pop fs
        ret

; ---------------------------------------------------------------- AH=0Bh
%ifdef CGA
; BH 0: background (graphics) or border (text) colour BL, bit 4 the bright
; palette of 320 x 200; BH 1: palette BL of 320 x 200. Both live in the
; colour-select register.
set_colour:
        mov al, [B_PAL]
        test bh, bh
        jnz .pal
        and al, 0xE0
        and bl, 0x1F
        or al, bl
        jmp .set
.pal:   cmp bh, 1
        jne .out
        and al, 0xDF
        and bl, 1
        shl bl, 5
        or al, bl
.set:   mov [B_PAL], al
        mov dx, 0x3D9
        out dx, al
.out:   ret

palette:
char_gen:
alt_select:
        ret
%else
; The same calls through the attribute controller: the border in text
; modes, the background (and border) in graphics modes, and for 320 x 200
; palette entries 1-3 as the CGA's two palettes with or without intensity.
set_colour:
        call cur_mode
        mov cl, [cs:si + MT.kind]
        test bh, bh
        jnz .pal
        mov al, [B_PAL]
        and al, 0xE0
        mov ah, bl
        and ah, 0x1F
        or al, ah
        mov [B_PAL], al
        mov al, bl
        and al, 0x0F
        call ega_colour
        mov al, 0x11
        call attr_set
        cmp cl, K_TEXT
        je .out
        xor al, al
        cmp cl, K_CGA1
        jne .bg
        inc al                          ; 640 x 200: the foreground
.bg:    call attr_set
        cmp cl, K_CGA2
        je .cgapal
.out:   ret
.pal:   cmp bh, 1
        jne .out
        cmp cl, K_CGA2
        jne .out
        mov al, [B_PAL]
        and al, 0xDF
        and bl, 1
        shl bl, 5
        or al, bl
        mov [B_PAL], al
.cgapal:
        mov al, [B_PAL]
        mov ah, 2                       ; green, red, brown
        test al, 0x20
        jz .p0
        mov ah, 3                       ; cyan, magenta, white
.p0:    test al, 0x10
        jz .dim
        or ah, 0x10
.dim:   mov al, 1
        call attr_set
        add ah, 2
        inc al
        call attr_set
        add ah, 2
        inc al
        call attr_set
        ret

; Colour AL (0-15, IRGB) -> AH the attribute value for the mode's monitor
; (CS:SI the mode).
ega_colour:
        push bx
        test byte [cs:si + MT.misc], 0x80
        jz .c200
        movzx bx, al
        mov ah, [cs:colours350 + bx]
        pop bx
        ret
.c200:  mov ah, al
        and ah, 7
        test al, 8
        jz .out
        or ah, 0x10
.out:   pop bx
        ret

colours350: db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07
            db 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F

; ---------------------------------------------------------------- AH=10h
; 00h one palette register, 01h the border, 02h all of them from ES:DX,
; 03h blink or intensity. The registers cannot be read on this card.
palette:
        cmp al, 0
        jne .n0
        cmp bl, 0x0F
        ja .out
        mov al, bl
        mov ah, bh
        jmp attr_set
.n0:    cmp al, 1
        jne .n1
        mov al, 0x11
        mov ah, bh
        jmp attr_set
.n1:    cmp al, 2
        jne .n2
        mov si, dx
        xor al, al
.all:   mov ah, [es:si]
        call attr_set
        inc si
        inc al
        cmp al, 16
        jb .all
        mov al, 0x11
        mov ah, [es:si]
        jmp attr_set
.n2:    cmp al, 3
        jne .out
        cmp bl, 1
        ja .out
        call cur_mode
        mov ah, [cs:si + MT.attr + 0x10]
        and ah, ~0x08
        and byte [B_MSR], ~0x20
        test bl, bl
        jz .intense
        or ah, 0x08
        or byte [B_MSR], 0x20
.intense:
        mov al, 0x10
        jmp attr_set
.out:   ret

; ---------------------------------------------------------------- AH=11h
char_gen:
        call cur_mode
        cmp al, 0x30
        je .info
        cmp al, 0x20
        jae .graphics
        cmp byte [cs:si + MT.kind], K_TEXT
        jne .out
        mov ah, al
        and al, 0x0F
        cmp al, 0
        jne .rom14
        push es
        mov si, [bp + F_BP]
        call load_font                  ; ES:SI, CX count, DX first, BL block, BH height
        pop es
        jmp .fixed
.rom14: push cs
        pop es
        mov cx, 256
        xor dx, dx
        cmp al, 1
        jne .rom8
        mov si, font14
        mov bh, 14
        call load_font
        jmp .fixed
.rom8:  cmp al, 2
        jne .block
        mov si, font8
        mov bh, 8
        call load_font
        jmp .fixed
.block: cmp al, 3
        jne .out
        mov al, 3
        mov ah, bl
        jmp seq_set
.fixed: test ah, 0x10
        jz .out
        ; The screen fits the new cell height: rows, page size, cell and
        ; display-end registers, cursor.
        call cur_mode
        mov ax, [cs:si + MT.lines]
        div bh
        mov cl, al                      ; rows
        dec al
        mov [B_ROWS], al
        movzx ax, bh
        mov [B_CHEIGHT], ax
        mov al, cl
        mul byte [B_COLS]
        add ax, ax
        add ax, 0x7FF
        and ax, ~0x7FF
        mov [B_PAGESZ], ax
        mov al, 0x09
        mov ah, bh
        dec ah
        call crtc_set
        mov al, cl
        mul bh
        dec ax
        mov ah, al
        mov al, 0x12
        call crtc_set
        mov cx, [B_CURTYPE]
        call program_cursor
.out:   ret
.graphics:
        mov ah, al
        push ds
        push 0
        pop ds
        cmp ah, 0x20
        jne .g21
        mov ax, [bp + F_BP]
        mov [0x1F * 4], ax
        mov ax, [bp + F_ES]
        mov [0x1F * 4 + 2], ax
        pop ds
        ret
.g21:   cmp ah, 0x24
        jae .gout
        mov word [0x43 * 4 + 2], cs
        mov ax, font14
        mov cx, 14
        cmp ah, 0x22
        je .gset
        mov ax, font8
        mov cx, 8
        cmp ah, 0x23
        je .gset
        mov ax, [bp + F_ES]
        mov [0x43 * 4 + 2], ax
        mov ax, [bp + F_BP]
        mov cx, [bp + F_CX]
.gset:  mov [0x43 * 4], ax
        pop ds
        mov [B_CHEIGHT], cx
        ; rows: BL 0 from DL, 1 14, 2 25, 3 43
        mov al, dl
        cmp bl, 1
        jb .grows
        mov al, 14
        je .grows
        mov al, 25
        cmp bl, 2
        je .grows
        mov al, 43
.grows: dec al
        mov [B_ROWS], al
        ret
.gout:  pop ds
        ret
.info:  push ds
        push 0
        pop ds
        mov ax, [0x1F * 4]
        mov dx, [0x1F * 4 + 2]
        test bh, bh
        jz .ret
        mov ax, [0x43 * 4]
        mov dx, [0x43 * 4 + 2]
        cmp bh, 1
        je .ret
        mov dx, cs
        mov ax, font14
        cmp bh, 2
        je .ret
        mov ax, font8
        cmp bh, 3
        je .ret
        mov ax, font8 + 1024
        cmp bh, 4
        je .ret
        mov ax, no_alternates
        cmp bh, 5
        je .ret
        pop ds
        ret
.ret:   pop ds
        mov [bp + F_BP], ax
        mov [bp + F_ES], dx
        mov ax, [B_CHEIGHT]
        mov [bp + F_CX], ax
        mov al, [B_ROWS]
        mov [bp + F_DX], al
        ret

no_alternates: db 0                     ; no 9-dot replacement glyphs

; Loads CX glyphs of BH bytes from ES:SI as characters DX on of block BL
; into plane 2.
load_font:
        pusha
        push ds
        push es
        mov ax, 0x0402                  ; plane 2 alone, without odd/even
        call seq_set
        mov ax, 0x0704
        call seq_set
        mov ax, 0x0204
        call gfx_set
        mov ax, 0x0005
        call gfx_set
        mov ax, 0x0406                  ; A000h, 64 KB
        call gfx_set
        push es
        pop ds
        mov ax, 0xA000
        mov es, ax
        movzx di, bl
        and di, 3
        shl di, 14
        shl dx, 5
        add di, dx
        movzx bx, bh
        jcxz .done
.ch:    push cx
        push di
        mov cx, bx
        rep movsb
        pop di
        add di, 32
        pop cx
        loop .ch
.done:  pop es
        pop ds
        call cur_mode_keep_es           ; back to the mode's addressing
        mov al, 2
        mov ah, [cs:si + MT.seq + 1]
        call seq_set
        mov al, 4
        mov ah, [cs:si + MT.seq + 3]
        call seq_set
        mov al, 4
        mov ah, [cs:si + MT.gfx + 4]
        call gfx_set
        mov al, 5
        mov ah, [cs:si + MT.gfx + 5]
        call gfx_set
        mov al, 6
        mov ah, [cs:si + MT.gfx + 6]
        call gfx_set
        popa
        ret

; ---------------------------------------------------------------- AH=12h
; BL 10h: colour set-up, 256 KB, the feature bits and the switches.
alt_select:
        cmp bl, 0x10
        jne .out
        xor ah, ah
        cmp word [B_CRTC], 0x3B4
        jne .colour
        inc ah
.colour:
        mov al, 3
        mov [bp + F_BX], ax
        mov al, [B_SWITCH]
        mov ah, al
        shr ah, 4
        and al, 0x0F
        mov [bp + F_CX], ax
.out:   ret
%endif

; ---------------------------------------------------------------- modes
%macro MODE 11
        db %1, %2, %3, %4
        dw %5, %6, %7, %8
        db %9, %10
        dw %11
%endmacro

%ifdef EGA
; Register sets that several modes share.
%macro TEXT40_REGS 0
        db 0xA7, 0x0B, 0x03, 0x00, 0x02
        db 0x2D, 0x27, 0x2B, 0x2D, 0x28, 0x6D, 0x6C, 0x1F, 0x00, 0x0D, 0x0B, 0x0C, 0x00
        db 0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x14, 0x0F, 0x5E, 0x0A, 0xA3, 0xFF
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F
        db 0x08, 0x00, 0x0F, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF
%endmacro

%macro TEXT80_REGS 0
        db 0xA7, 0x01, 0x03, 0x00, 0x02
        db 0x5B, 0x4F, 0x53, 0x37, 0x51, 0x5B, 0x6C, 0x1F, 0x00, 0x0D, 0x0B, 0x0C, 0x00
        db 0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x28, 0x0F, 0x5E, 0x0A, 0xA3, 0xFF
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F
        db 0x08, 0x00, 0x0F, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF
%endmacro

%macro CGA320_REGS 0
        db 0x23, 0x0B, 0x03, 0x00, 0x02
        db 0x37, 0x27, 0x2D, 0x37, 0x30, 0x14, 0x04, 0x11, 0x00, 0x01, 0x00, 0x00, 0x00
        db 0x00, 0x00, 0x00, 0xE1, 0x24, 0xC7, 0x14, 0x00, 0xE0, 0xF0, 0xA2, 0xFF
        db 0x00, 0x13, 0x15, 0x17, 0x02, 0x04, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17
        db 0x01, 0x00, 0x03, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x0F, 0x00, 0xFF
%endmacro

%endif

modes:
%ifdef EGA
; mode, kind, columns, cell height, pixel rows, page size, segment, window,
; mode-select byte, palette byte, CRTC port; then the misc output, the
; sequencer, CRTC, attribute and graphics registers.
        MODE 0x00, K_TEXT, 40, 14, 350, 0x0800, 0xB800, 0x800, 0x2C, 0x30, 0x3D4
        TEXT40_REGS
        MODE 0x01, K_TEXT, 40, 14, 350, 0x0800, 0xB800, 0x800, 0x28, 0x30, 0x3D4
        TEXT40_REGS
        MODE 0x02, K_TEXT, 80, 14, 350, 0x1000, 0xB800, 0x800, 0x2D, 0x30, 0x3D4
        TEXT80_REGS
        MODE 0x03, K_TEXT, 80, 14, 350, 0x1000, 0xB800, 0x800, 0x29, 0x30, 0x3D4
        TEXT80_REGS
        MODE 0x04, K_CGA2, 40, 8, 200, 0x4000, 0xB800, 0x400, 0x2A, 0x30, 0x3D4
        CGA320_REGS
        MODE 0x05, K_CGA2, 40, 8, 200, 0x4000, 0xB800, 0x400, 0x2E, 0x30, 0x3D4
        CGA320_REGS
        MODE 0x06, K_CGA1, 80, 8, 200, 0x4000, 0xB800, 0x400, 0x1E, 0x3F, 0x3D4
        db 0x23, 0x01, 0x01, 0x00, 0x06
        db 0x70, 0x4F, 0x59, 0x2D, 0x5E, 0x06, 0x04, 0x11, 0x00, 0x01, 0x00, 0x00, 0x00
        db 0x00, 0x00, 0x00, 0xE0, 0x23, 0xC7, 0x28, 0x00, 0xDF, 0xEF, 0xC2, 0xFF
        db 0x00, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17
        db 0x01, 0x00, 0x01, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0xFF
        MODE 0x0D, K_PLANAR, 40, 8, 200, 0x2000, 0xA000, 0x1000, 0x29, 0x30, 0x3D4
        db 0x23, 0x0B, 0x0F, 0x00, 0x06
        db 0x37, 0x27, 0x2D, 0x37, 0x30, 0x14, 0x04, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00
        db 0x00, 0x00, 0x00, 0xE1, 0x24, 0xC7, 0x14, 0x00, 0xE0, 0xF0, 0xE3, 0xFF
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17
        db 0x01, 0x00, 0x0F, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF
        MODE 0x0E, K_PLANAR, 80, 8, 200, 0x4000, 0xA000, 0x1000, 0x29, 0x30, 0x3D4
        db 0x23, 0x01, 0x0F, 0x00, 0x06
        db 0x70, 0x4F, 0x59, 0x2D, 0x5E, 0x06, 0x04, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00
        db 0x00, 0x00, 0x00, 0xE0, 0x23, 0xC7, 0x28, 0x00, 0xDF, 0xEF, 0xE3, 0xFF
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17
        db 0x01, 0x00, 0x0F, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF
        ; 640 x 350 monochrome graphics on the monochrome addresses: planes 0
        ; and 2 give video, intensity and blink.
        MODE 0x0F, K_PLANAR, 80, 14, 350, 0x8000, 0xA000, 0x1000, 0x29, 0x30, 0x3B4
        db 0xA6, 0x01, 0x0F, 0x00, 0x06
        db 0x5B, 0x4F, 0x53, 0x37, 0x52, 0x00, 0x6C, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00
        db 0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x28, 0x0F, 0x5F, 0x0A, 0xE3, 0xFF
        db 0x00, 0x08, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00
        db 0x0B, 0x00, 0x05, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x05, 0xFF
        MODE 0x10, K_PLANAR, 80, 14, 350, 0x8000, 0xA000, 0x1000, 0x29, 0x30, 0x3D4
        db 0xA7, 0x01, 0x0F, 0x00, 0x06
        db 0x5B, 0x4F, 0x53, 0x37, 0x52, 0x00, 0x6C, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00
        db 0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x28, 0x0F, 0x5F, 0x0A, 0xE3, 0xFF
        db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F
        db 0x01, 0x00, 0x0F, 0x00
        db 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF
%else
; mode, kind, columns, cell height, pixel rows, page size, segment, window,
; mode-select register, colour-select register, CRTC port; then R0-R15.
        MODE 0x00, K_TEXT, 40, 8, 200, 0x0800, 0xB800, 0x400, 0x2C, 0x30, 0x3D4
        db 0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00
        MODE 0x01, K_TEXT, 40, 8, 200, 0x0800, 0xB800, 0x400, 0x28, 0x30, 0x3D4
        db 0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00
        MODE 0x02, K_TEXT, 80, 8, 200, 0x1000, 0xB800, 0x400, 0x2D, 0x30, 0x3D4
        db 0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00
        MODE 0x03, K_TEXT, 80, 8, 200, 0x1000, 0xB800, 0x400, 0x29, 0x30, 0x3D4
        db 0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00
        MODE 0x04, K_CGA2, 40, 8, 200, 0x4000, 0xB800, 0x400, 0x2A, 0x30, 0x3D4
        db 0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00
        MODE 0x05, K_CGA2, 40, 8, 200, 0x4000, 0xB800, 0x400, 0x2E, 0x30, 0x3D4
        db 0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00
        MODE 0x06, K_CGA1, 80, 8, 200, 0x4000, 0xB800, 0x400, 0x1E, 0x3F, 0x3D4
        db 0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00
%endif
        db 0xFF

; ---------------------------------------------------------------- fonts
font8:  incbin "font8.bin"
%ifdef EGA
font14: incbin "font14.bin"
%endif
