; output: KRVMOUSE.COM
; A resident mouse driver: the INT 33h services DOS games call, with a
; pointer drawn in the text modes, CGA modes 4-6, EGA/VGA modes 0Dh-12h and
; mode 13h, in the usual virtual coordinates (640 wide; 200 rows, 350 or 480
; in the taller modes). The mouse is the PS/2 one behind the firmware's
; pointing-device services (INT 15h AX=C2xxh) when those answer, else a
; Microsoft serial mouse on COM1 that says "M" when RTS rises.
; Exit codes: 0 resident, 1 a mouse driver is already loaded, 2 no mouse.
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

start:  jmp init
signature db 'KRVMOUSE'                 ; at 103h: how a second copy knows us

BUTTONS  equ 2
VERSION  equ 0x0705                     ; reported by function 24h as 7.05

; Kinds of display the pointer is drawn on.
K_NONE   equ 0
K_TEXT   equ 1
K_CGA2   equ 2                          ; two bits a pixel, interleaved rows
K_CGA1   equ 3                          ; one bit a pixel, interleaved rows
K_PLANAR equ 4                          ; four planes of one bit a pixel
K_BYTE   equ 5                          ; one byte a pixel

; The frame int33 builds: push ds, push es under pusha.
R_ES equ 0
R_DS equ 2
R_DI equ 4
R_SI equ 6
R_BX equ 12
R_DX equ 14
R_CX equ 16
R_AX equ 18

; ---- State a program can save and restore (functions 15h-17h).
state_begin:
pos_x       dw 0
pos_y       dw 0
min_x       dw 0
max_x       dw 639
min_y       dw 0
max_y       dw 199
ratio_x     dw 8                        ; mickeys per 8 pixels
ratio_y     dw 16
rem_x       dd 0                        ; pixel remainders of the conversion
rem_y       dd 0
mickey_x    dw 0                        ; motion counters of function 0Bh
mickey_y    dw 0
threshold   dw 64                       ; double speed above, mickeys/second
sens_x      dw 50
sens_y      dw 50
hide_count  dw -1                       ; 0 shown, below 0 hidden
buttons     dw 0
press_count dw 0, 0, 0
press_x     dw 0, 0, 0
press_y     dw 0, 0, 0
rel_count   dw 0, 0, 0
rel_x       dw 0, 0, 0
rel_y       dw 0, 0, 0
hot_x       dw 0
hot_y       dw 0
gmask       times 32 dw 0               ; screen mask rows, then cursor mask rows
text_type   dw 0                        ; 0 software, 1 hardware
text_and    dw 0x77FF
text_xor    dw 0x7700
ev_mask     dw 0
ev_handler  dw 0, 0
page        dw 0
region_on   dw 0
region      dw 0, 0, 0, 0               ; left, top, right, bottom
state_end:
STATE_SIZE equ state_end - state_begin

; ---- Driver state that is not the program's.
dev_type    db 0                        ; 4 PS/2, 2 serial
dev_irq     db 0
rate        dw 100                      ; packets a second at most
busy        db 0
old_10      dw 0, 0
old_ser     dw 0, 0
ser_base    dw 0
ser_index   db 0
ser_bytes   db 0, 0, 0

; The drawn pointer: where and how, and what was under it.
drawn       db 0
mi_kind     db 0
mi_shift    db 0                        ; virtual x to pixel (or cell) shift
mi_seg      dw 0
mi_rowbytes dw 0
mi_maxy     dw 0                        ; last virtual row
mi_crtc     dw 0
draw_px     dw 0                        ; top-left pixel of the masks
draw_py     dw 0
draw_addr   dw 0                        ; text cell offset
saved       times 256 db 0
vga_regs    times 8 db 0                ; GC index, GC 1, 3, 4, 5, 8, SEQ index, SEQ 2
ega_regs    db 8, 0, 0, 0, 0, 0xFF, 2, 0x0F
vga         db 0                        ; the card's registers read back

; Modes 00h-13h: kind, x shift, last row, bytes a row.
mode_table:
        db K_TEXT, 4
        dw 199, 80
        db K_TEXT, 4
        dw 199, 80
        db K_TEXT, 3
        dw 199, 160
        db K_TEXT, 3
        dw 199, 160
        db K_CGA2, 1
        dw 199, 80
        db K_CGA2, 1
        dw 199, 80
        db K_CGA1, 0
        dw 199, 80
        db K_TEXT, 3
        dw 199, 160
        times 5 db K_NONE, 0, 0, 0, 0, 0
        db K_PLANAR, 1
        dw 199, 40
        db K_PLANAR, 0
        dw 199, 80
        db K_PLANAR, 0
        dw 349, 80
        db K_PLANAR, 0
        dw 349, 80
        db K_PLANAR, 0
        dw 479, 80
        db K_PLANAR, 0
        dw 479, 80
        db K_BYTE, 1
        dw 199, 320
LAST_MODE equ 0x13

; The arrow a reset gives: screen mask, then cursor mask.
default_mask:
        dw 0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F
        dw 0x003F, 0x001F, 0x01FF, 0x10FF, 0x30FF, 0xF87F, 0xF87F, 0xFC3F
        dw 0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00
        dw 0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000

fn_table:
        dw fn_reset, fn_show, fn_hide, fn_status, fn_set_pos, fn_presses     ; 00-05
        dw fn_releases, fn_range_x, fn_range_y, fn_graphics, fn_text         ; 06-0A
        dw fn_motion, fn_handler, fn_done, fn_done, fn_ratio, fn_cond_off    ; 0B-10
        dw fn_done, fn_done, fn_threshold, fn_swap, fn_state_size            ; 11-15
        dw fn_save, fn_restore, fn_done, fn_done, fn_set_sens, fn_get_sens   ; 16-1B
        dw fn_done, fn_set_page, fn_get_page, fn_done, fn_done, fn_soft_reset; 1C-21
        dw fn_done, fn_done, fn_version, fn_done, fn_max_coords              ; 22-26
LAST_FN equ 0x26

; ---- INT 33h.
int33:
        cmp ax, LAST_FN
        ja .out
        REGISTER_FRAME
        mov si, ax
        add si, si
        jmp [fn_table + si]
.out:   iret

fn_done:
        pop es
        pop ds
        popa
        iret

fn_soft_reset:
fn_reset:
        call reset_state
        mov word [bp + R_AX], 0xFFFF
        mov word [bp + R_BX], BUTTONS
        jmp fn_done

fn_show:
        mov word [region_on], 0
        cmp word [hide_count], 0
        jge fn_done
        inc word [hide_count]
        call draw_if_shown
        jmp fn_done

fn_hide:
        call hide_pointer
        jmp fn_done

fn_status:
        mov ax, [buttons]
        mov [bp + R_BX], ax
        call rounded_pos
        mov [bp + R_CX], cx
        mov [bp + R_DX], dx
        jmp fn_done

fn_set_pos:
        mov [pos_x], cx
        mov [pos_y], dx
        call clamp_pos
        call moved
        jmp fn_done

fn_presses:
        mov si, press_count
        jmp button_record
fn_releases:
        mov si, rel_count
button_record:
        ; Entry BX: the button (0 left, 1 right, 2 middle).
        mov ax, [buttons]
        mov [bp + R_AX], ax
        cmp bx, 2
        ja fn_done
        add bx, bx
        xor ax, ax
        xchg ax, [si + bx]
        mov [bp + R_BX], ax
        mov ax, [si + bx + 6]
        mov [bp + R_CX], ax
        mov ax, [si + bx + 12]
        mov [bp + R_DX], ax
        jmp fn_done

fn_range_x:
        mov si, min_x
        jmp set_range
fn_range_y:
        mov si, min_y
set_range:
        cmp cx, dx
        jle .ordered
        xchg cx, dx
.ordered:
        mov [si], cx
        mov [si + 2], dx
        call clamp_pos
        call moved
        jmp fn_done

fn_graphics:
        push bx
        push cx
        call erase
        pop word [hot_y]
        pop word [hot_x]
        ; 32 words from the program at ES:DX
        push ds
        push es
        push ds
        push es
        pop ds
        pop es
        mov si, dx
        mov di, gmask
        mov cx, 32
        rep movsw
        pop es
        pop ds
        call draw_if_shown
        jmp fn_done

fn_text:
        call erase
        mov [text_type], bx
        mov [text_and], cx
        mov [text_xor], dx
        call draw_if_shown
        jmp fn_done

fn_motion:
        xor ax, ax
        xchg ax, [mickey_x]
        mov [bp + R_CX], ax
        xor ax, ax
        xchg ax, [mickey_y]
        mov [bp + R_DX], ax
        jmp fn_done

fn_handler:
        mov [ev_mask], cx
        mov [ev_handler], dx
        mov [ev_handler + 2], es
        jmp fn_done

fn_swap:
        xchg cx, [ev_mask]
        xchg dx, [ev_handler]
        mov ax, es
        xchg ax, [ev_handler + 2]
        mov [bp + R_CX], cx
        mov [bp + R_DX], dx
        mov [bp + R_ES], ax
        jmp fn_done

fn_ratio:
        call nonzero_cx_dx
        mov [ratio_x], cx
        mov [ratio_y], dx
        jmp fn_done

fn_cond_off:
        mov [region], cx
        mov [region + 2], dx
        mov ax, [bp + R_SI]
        mov [region + 4], ax
        mov ax, [bp + R_DI]
        mov [region + 6], ax
        mov word [region_on], 1
        call check_region
        jmp fn_done

fn_threshold:
        call set_threshold
        jmp fn_done

fn_state_size:
        mov word [bp + R_BX], STATE_SIZE
        jmp fn_done

fn_save:
        mov di, dx
        mov si, state_begin
        mov cx, STATE_SIZE
        rep movsb
        jmp fn_done

fn_restore:
        call erase
        push ds
        push ds
        push es
        pop ds
        pop es
        mov si, dx
        mov di, state_begin
        mov cx, STATE_SIZE
        rep movsb
        pop ds
        call draw_if_shown
        jmp fn_done

fn_set_sens:
        mov ax, bx
        call sensitivity
        mov [sens_x], ax
        mov ax, cx
        call sensitivity
        mov [sens_y], ax
        call set_threshold
        jmp fn_done

fn_get_sens:
        mov ax, [sens_x]
        mov [bp + R_BX], ax
        mov ax, [sens_y]
        mov [bp + R_CX], ax
        mov ax, [threshold]
        mov [bp + R_DX], ax
        jmp fn_done

fn_set_page:
        call erase
        mov [page], bx
        call draw_if_shown
        jmp fn_done

fn_get_page:
        mov ax, [page]
        mov [bp + R_BX], ax
        jmp fn_done

fn_version:
        mov word [bp + R_BX], VERSION
        mov ah, [dev_type]
        mov al, [dev_irq]
        mov [bp + R_CX], ax
        jmp fn_done

fn_max_coords:
        call mode_info
        mov word [bp + R_BX], 0
        mov word [bp + R_CX], 639
        mov ax, [mi_maxy]
        mov [bp + R_DX], ax
        jmp fn_done

; CX and DX at least 1 (a ratio of 0 would divide by zero).
nonzero_cx_dx:
        test cx, cx
        jnz .dx
        inc cx
.dx:    test dx, dx
        jnz .done
        inc dx
.done:  ret

; AX limited to 1..100.
sensitivity:
        test ax, ax
        jnz .low
        inc ax
.low:   cmp ax, 100
        jbe .done
        mov ax, 100
.done:  ret

; DX the threshold; 0 means the default.
set_threshold:
        test dx, dx
        jnz .set
        mov dx, 64
.set:   mov [threshold], dx
        ret

; ---- State changes shared by the calls and the mouse.

reset_state:
        call erase
        mov word [hide_count], -1
        call mode_info
        xor ax, ax
        mov [min_x], ax
        mov [min_y], ax
        mov word [max_x], 639
        mov ax, [mi_maxy]
        mov [max_y], ax
        inc ax
        shr ax, 1
        mov [pos_y], ax
        mov word [pos_x], 320
        mov word [ratio_x], 8
        mov word [ratio_y], 16
        mov word [threshold], 64
        mov word [sens_x], 50
        mov word [sens_y], 50
        xor eax, eax
        mov [rem_x], eax
        mov [rem_y], eax
        mov [mickey_x], ax
        mov [mickey_y], ax
        mov [hot_x], ax
        mov [hot_y], ax
        mov [text_type], ax
        mov [ev_mask], ax
        mov [ev_handler], ax
        mov [ev_handler + 2], ax
        mov [page], ax
        mov [region_on], ax
        push es
        push ds
        pop es
        mov di, press_count
        mov cx, 18
        rep stosw
        mov si, default_mask
        mov di, gmask
        mov cx, 32
        rep movsw
        pop es
        mov word [text_and], 0x77FF
        mov word [text_xor], 0x7700
        ret

hide_pointer:
        cmp word [hide_count], 0
        jne .count
        call erase
.count: cmp word [hide_count], -32768
        je .done
        dec word [hide_count]
.done:  ret

; Keeps the position inside the ranges.
clamp_pos:
        mov ax, [pos_x]
        cmp ax, [min_x]
        jge .x_low
        mov ax, [min_x]
.x_low: cmp ax, [max_x]
        jle .x_high
        mov ax, [max_x]
.x_high:
        mov [pos_x], ax
        mov ax, [pos_y]
        cmp ax, [min_y]
        jge .y_low
        mov ax, [min_y]
.y_low: cmp ax, [max_y]
        jle .y_high
        mov ax, [max_y]
.y_high:
        mov [pos_y], ax
        ret

; CX, DX: the position as programs see it, on the mode's grid (a text cell,
; or a pixel where two virtual columns make one).
rounded_pos:
        push ax
        call mode_info
        mov cx, [pos_x]
        mov dx, [pos_y]
        mov al, [mi_kind]
        cmp al, K_TEXT
        jne .gfx
        and dx, 0xFFF8
.gfx:   push cx
        mov cl, [mi_shift]
        mov ax, 0xFFFF
        shl ax, cl
        pop cx
        and cx, ax
        pop ax
        ret

; After the position changed: the pointer follows it, and hides itself when
; it enters the conditional-off region.
moved:
        call erase
        call check_region
        call draw_if_shown
        ret

check_region:
        cmp word [region_on], 0
        je .done
        call rounded_pos
        cmp cx, [region]
        jl .done
        cmp cx, [region + 4]
        jg .done
        cmp dx, [region + 2]
        jl .done
        cmp dx, [region + 6]
        jg .done
        mov word [region_on], 0
        call hide_pointer
.done:  ret

; ---- Motion from either mouse: AX x mickeys (right positive), DX y mickeys
; (down positive), BL buttons (bit 0 left, bit 1 right). Runs in the
; mouse's interrupt; DS = CS.
mouse_event:
        cmp byte [busy], 0
        jne .busy
        mov byte [busy], 1
        xor di, di                      ; condition mask
        mov si, ax
        or si, dx
        jz .buttons
        or di, 1
        add [mickey_x], ax
        add [mickey_y], dx
        ; Double speed when the motion is faster than the threshold, the
        ; speed taken from one packet at the mouse's packet rate.
        push ax
        push dx
        mov si, ax
        call abs_si
        mov cx, si
        mov si, dx
        call abs_si
        add si, cx
        movzx eax, si
        movzx ecx, word [rate]
        imul eax, ecx
        movzx ecx, word [threshold]
        cmp eax, ecx
        pop dx
        pop ax
        jbe .convert
        add ax, ax
        add dx, dx
.convert:
        push dx
        mov si, rem_x
        mov cx, [sens_x]
        mov di, [ratio_x]
        call to_pixels
        add [pos_x], ax
        pop ax
        mov si, rem_y
        mov cx, [sens_y]
        mov di, [ratio_y]
        call to_pixels
        add [pos_y], ax
        call clamp_pos
        mov di, 1
.buttons:
        ; Press and release records for the left and right buttons.
        xor bh, bh
        mov cx, bx
        xor cx, [buttons]
        mov [buttons], bx
        xor si, si                      ; the button's word index
        mov ax, 2                       ; its press bit in the condition mask
.button:
        test cl, 1
        jz .next
        push cx
        push ax
        call rounded_pos
        pop ax
        test bl, 1
        jz .released
        inc word [press_count + si]
        mov [press_x + si], cx
        mov [press_y + si], dx
        or di, ax
        jmp .recorded
.released:
        inc word [rel_count + si]
        mov [rel_x + si], cx
        mov [rel_y + si], dx
        add ax, ax
        or di, ax
        shr ax, 1
.recorded:
        pop cx
.next:  shr cl, 1
        shr bl, 1
        shl ax, 2
        add si, 2
        cmp si, 4
        jb .button
        test di, 1
        jz .call
        call moved
.call:  and di, [ev_mask]
        jz .done
        ; The program's handler: AX conditions, BX buttons, CX and DX the
        ; position, SI and DI the motion counters.
        mov ax, di
        mov bx, [buttons]
        call rounded_pos
        mov si, [mickey_x]
        mov di, [mickey_y]
        push ds
        call far [ev_handler]
        pop ds
.done:  mov byte [busy], 0
.busy:  ret

abs_si: test si, si
        jns .done
        neg si
.done:  ret

; AX mickeys, CX sensitivity, DI ratio, SI -> remainder: AX pixels.
; pixels = mickeys * 8 * sensitivity / (ratio * 50), the rest carried.
to_pixels:
        movsx eax, ax
        movzx ecx, cx
        imul eax, ecx
        shl eax, 3
        add eax, [si]
        movzx ecx, di
        imul ecx, ecx, 50
        cdq
        idiv ecx
        mov [si], edx
        ret

; ---- Drawing.

; Reads the mode from the BIOS data area into mi_*.
mode_info:
        push ax
        push bx
        push es
        push word 0x40
        pop es
        mov byte [mi_kind], K_NONE
        mov byte [mi_shift], 0
        mov word [mi_rowbytes], 0
        mov word [mi_maxy], 199
        movzx bx, byte [es:0x49]
        cmp bx, LAST_MODE
        ja .done
        imul bx, bx, 6
        mov al, [mode_table + bx]
        mov [mi_kind], al
        mov al, [mode_table + bx + 1]
        mov [mi_shift], al
        mov ax, [mode_table + bx + 2]
        mov [mi_maxy], ax
        mov ax, [mode_table + bx + 4]
        mov [mi_rowbytes], ax
        mov ax, [es:0x63]
        mov [mi_crtc], ax
        mov word [mi_seg], 0xA000
        cmp byte [mi_kind], K_TEXT
        jne .graphics
        ; Text: the BIOS's columns and rows.
        mov word [mi_seg], 0xB800
        cmp byte [es:0x49], 7
        jne .columns
        mov word [mi_seg], 0xB000
.columns:
        mov ax, [es:0x4A]
        add ax, ax
        mov [mi_rowbytes], ax
        movzx ax, byte [es:0x84]
        test al, al
        jz .done
        inc ax
        shl ax, 3
        dec ax
        mov [mi_maxy], ax
        jmp .done
.graphics:
        cmp byte [mi_kind], K_PLANAR
        jae .done
        mov word [mi_seg], 0xB800
.done:  pop es
        pop bx
        pop ax
        ret

draw_if_shown:
        cmp word [hide_count], 0
        jne .done
        cmp byte [drawn], 0
        jne .done
        call draw
.done:  ret

draw:
        pusha
        push es
        call mode_info
        mov al, [mi_kind]
        cmp al, K_NONE
        je .done
        mov es, [mi_seg]
        cmp al, K_TEXT
        je .text
        ; The masks' top-left pixel.
        mov ax, [pos_x]
        mov cl, [mi_shift]
        sar ax, cl
        sub ax, [hot_x]
        mov [draw_px], ax
        mov ax, [pos_y]
        sub ax, [hot_y]
        mov [draw_py], ax
        mov byte [drawn], 1
        xor bl, bl                      ; draw
        call graphics_pass
        jmp .done
.text:
        mov byte [drawn], 1
        call text_cell
        cmp word [text_type], 0
        jne .hardware
        mov [draw_addr], di
        mov ax, [es:di]
        mov [saved], ax
        and ax, [text_and]
        xor ax, [text_xor]
        mov [es:di], ax
        jmp .done
.hardware:
        ; The card's own cursor: its scan lines and its place.
        mov ch, [text_and]
        mov cl, [text_xor]
        shr di, 1
        mov bx, di
        call hw_cursor
.done:  pop es
        popa
        ret

; CH, CL: the card's cursor's first and last scan lines; BX: its cell.
hw_cursor:
        mov dx, [mi_crtc]
        mov al, 0x0A
        mov ah, ch
        out dx, ax
        mov al, 0x0B
        mov ah, cl
        out dx, ax
        mov al, 0x0E
        mov ah, bh
        out dx, ax
        mov al, 0x0F
        mov ah, bl
        out dx, ax
        ret

; DI: the offset of the pointer's text cell on the program's page.
text_cell:
        push es
        push word 0x40
        pop es
        mov ax, [es:0x4C]
        mul word [page]
        mov di, ax
        mov ax, [pos_y]
        shr ax, 3
        mul word [mi_rowbytes]
        add di, ax
        mov ax, [pos_x]
        mov cl, [mi_shift]
        shr ax, cl
        add ax, ax
        add di, ax
        pop es
        ret

erase:
        cmp byte [drawn], 0
        je .none
        pusha
        push es
        mov byte [drawn], 0
        mov es, [mi_seg]
        mov al, [mi_kind]
        cmp al, K_TEXT
        je .text
        mov bl, 1                       ; restore
        call graphics_pass
        jmp .done
.text:  cmp word [text_type], 0
        jne .hardware
        mov di, [draw_addr]
        mov ax, [saved]
        mov [es:di], ax
        jmp .done
.hardware:
        ; Back to the shape and place the BIOS keeps.
        push ds
        push word 0x40
        pop ds
        mov cx, [0x60]
        movzx bx, byte [0x62]
        add bx, bx
        mov bx, [0x50 + bx]
        mov ax, [0x4A]
        mul bh
        movzx bx, bl
        add bx, ax
        mov ax, [0x4C]
        shr ax, 1
        mov di, ax
        movzx ax, byte [0x62]
        mul di
        add bx, ax
        pop ds
        call hw_cursor
.done:  pop es
        popa
.none:  ret

; One pass over the pointer's rows in a graphics mode; BL 0 draws (saving
; what is under the pointer), 1 puts the saved bytes back. ES = video.
graphics_pass:
        mov al, [mi_kind]
        cmp al, K_BYTE
        je byte_pass
        cmp al, K_PLANAR
        je planar_pass
        mov word [slot_base], 0
        jmp bit_pass

; Each plane in turn, read and written alone, the card's registers kept.
planar_pass:
        cmp byte [vga], 0
        jne .read
        ; An EGA's registers cannot be read back: they are left as its
        ; BIOS sets them for these modes.
        push es
        push ds
        pop es
        mov si, ega_regs
        mov di, vga_regs
        mov cx, 8
        rep movsb
        pop es
        jmp .saved
.read:  mov dx, 0x3CE
        in al, dx
        mov [vga_regs], al
        mov si, vga_regs + 1
        mov al, 1
        call read_gc
        mov al, 3
        call read_gc
        mov al, 4
        call read_gc
        mov al, 5
        call read_gc
        mov al, 8
        call read_gc
        mov dx, 0x3C4
        in al, dx
        mov [si], al
        mov al, 2
        out dx, al
        inc dx
        in al, dx
        mov [si + 1], al
.saved: mov dx, 0x3CE
        mov ax, 0x0001                  ; no set/reset
        out dx, ax
        mov ax, 0x0003                  ; no rotation, replace
        out dx, ax
        mov ax, 0x0005                  ; write mode 0, read mode 0
        out dx, ax
        mov ax, 0xFF08                  ; every bit
        out dx, ax
        mov cl, 0
.plane: mov dx, 0x3CE
        mov al, 4
        mov ah, cl
        out dx, ax
        mov dx, 0x3C4
        mov al, 2
        mov ah, 1
        shl ah, cl
        out dx, ax
        push cx
        push bx
        movzx ax, cl
        imul ax, ax, 48
        mov [slot_base], ax
        call bit_pass
        pop bx
        pop cx
        inc cl
        cmp cl, 4
        jb .plane
        ; The registers as the program left them.
        mov dx, 0x3C4
        mov al, 2
        mov ah, [vga_regs + 7]
        out dx, ax
        mov al, [vga_regs + 6]
        out dx, al
        mov dx, 0x3CE
        mov si, vga_regs + 1
        mov al, 1
        call write_gc
        mov al, 3
        call write_gc
        mov al, 4
        call write_gc
        mov al, 5
        call write_gc
        mov al, 8
        call write_gc
        mov al, [vga_regs]
        out dx, al
        ret

; AL: a graphics controller register, read into [SI] (SI advances).
read_gc:
        mov dx, 0x3CE
        out dx, al
        inc dx
        in al, dx
        mov [si], al
        inc si
        ret

write_gc:
        mov ah, [si]
        out dx, ax
        inc si
        ret

; Modes of one or two bits a pixel: each mask row covers three bytes.
; BL 0 draw / 1 restore; slot_base: where this pass's 48 saved bytes start.
bit_pass:
        mov [pass_op], bl
        xor si, si                      ; row
.row:   mov ax, [draw_py]
        add ax, si
        js .next_row
        cmp ax, [mi_maxy]
        jg .next_row
        ; Row offset: CGA rows alternate between two banks.
        cmp byte [mi_kind], K_PLANAR
        je .linear
        mov di, ax
        and di, 1
        shl di, 13
        shr ax, 1
.linear:
        mul word [mi_rowbytes]
        cmp byte [mi_kind], K_PLANAR
        je .offset
        add ax, di
.offset:
        mov [row_base], ax
        ; Bit offset of the left edge; masks moved to it.
        mov ax, [draw_px]
        cmp byte [mi_kind], K_CGA2
        jne .one_bit
        add ax, ax
.one_bit:
        mov cx, ax
        and cx, 7
        sar ax, 3
        mov [first_byte], ax
        push si
        add si, si
        movzx eax, word [gmask + si]
        not ax
        shl eax, 16
        shr eax, cl
        not eax
        mov [and_bits], eax
        movzx eax, word [gmask + si + 32]
        shl eax, 16
        shr eax, cl
        mov [xor_bits], eax
        pop si
        xor cx, cx                      ; byte 0..2
.byte:  mov ax, [first_byte]
        add ax, cx
        js .next_byte
        cmp ax, [mi_rowbytes]
        jge .next_byte
        mov di, [row_base]
        add di, ax
        ; The slot: base + row * 3 + byte.
        mov bx, si
        imul bx, bx, 3
        add bx, cx
        add bx, [slot_base]
        cmp byte [pass_op], 0
        jne .restore
        mov al, [es:di]
        mov [saved + bx], al
        push cx
        mov ch, cl
        shl ch, 3
        mov cl, 24
        sub cl, ch
        mov edx, [and_bits]
        shr edx, cl
        and al, dl
        mov edx, [xor_bits]
        shr edx, cl
        xor al, dl
        pop cx
        mov [es:di], al
        jmp .next_byte
.restore:
        mov al, [saved + bx]
        mov [es:di], al
.next_byte:
        inc cx
        cmp cx, 3
        jb .byte
.next_row:
        inc si
        cmp si, 16
        jb .row
        ret

; Mode 13h: one byte a pixel, white (colour 15) through the cursor mask.
byte_pass:
        mov [pass_op], bl
        xor si, si
.row:   mov ax, [draw_py]
        add ax, si
        js .next_row
        cmp ax, [mi_maxy]
        jg .next_row
        mul word [mi_rowbytes]
        mov [row_base], ax
        push si
        add si, si
        mov dx, [gmask + si]
        mov bp, [gmask + si + 32]
        pop si
        xor cx, cx
.pixel: mov ax, [draw_px]
        add ax, cx
        js .next_pixel
        cmp ax, [mi_rowbytes]
        jge .next_pixel
        mov di, [row_base]
        add di, ax
        mov bx, si
        shl bx, 4
        add bx, cx
        cmp byte [pass_op], 0
        jne .restore
        mov al, [es:di]
        mov [saved + bx], al
        test dx, 0x8000
        jnz .keep
        xor al, al
.keep:  test bp, 0x8000
        jz .store
        xor al, 0x0F
.store: mov [es:di], al
        jmp .next_pixel
.restore:
        mov al, [saved + bx]
        mov [es:di], al
.next_pixel:
        shl dx, 1
        shl bp, 1
        inc cx
        cmp cx, 16
        jb .pixel
.next_row:
        inc si
        cmp si, 16
        jb .row
        ret

pass_op     db 0
slot_base   dw 0
row_base    dw 0
first_byte  dw 0
and_bits    dd 0
xor_bits    dd 0

; ---- Input.

; The firmware's pointing-device handler: status, x, y and a zero word on
; the stack under the return address.
ps2_handler:
        push bp
        mov bp, sp
        pusha
        push ds
        push es
        push cs
        pop ds
        cld
        mov bl, [bp + 12]               ; status
        movzx ax, byte [bp + 10]
        test bl, 0x10
        jz .x_pos
        or ah, 0xFF
.x_pos: movzx dx, byte [bp + 8]
        test bl, 0x20
        jz .y_pos
        or dh, 0xFF
.y_pos: neg dx                          ; the PS/2 mouse's y grows upwards
        test bl, 0xC0
        jz .event
        xor ax, ax                      ; an overflowed packet says nothing
        xor dx, dx
.event: and bl, 3
        call mouse_event
        pop es
        pop ds
        popa
        pop bp
        retf

; COM1's interrupt: three-byte packets, the first with bit 6 set.
serial_irq:
        pusha
        push ds
        push es
        push cs
        pop ds
        cld
.byte:  mov dx, [ser_base]
        add dx, 5
        in al, dx
        test al, 1
        jz .eoi
        sub dx, 5
        in al, dx
        test al, 0x40
        jz .more
        mov byte [ser_index], 0
.more:  movzx bx, byte [ser_index]
        cmp bx, 3
        jae .byte                       ; lost sync: wait for a first byte
        mov [ser_bytes + bx], al
        inc bx
        mov [ser_index], bl
        cmp bl, 3
        jb .byte
        mov al, 0x20
        out 0x20, al
        ; x = bits 1-0 of byte 0 over byte 1; y = bits 3-2 over byte 2.
        mov cl, [ser_bytes]
        mov al, cl
        shl al, 6
        or al, [ser_bytes + 1]
        cbw
        mov bx, ax
        mov al, cl
        and al, 0x0C
        shl al, 4
        or al, [ser_bytes + 2]
        cbw
        mov dx, ax
        mov ax, bx
        xor bl, bl
        test cl, 0x20
        jz .right
        or bl, 1
.right: test cl, 0x10
        jz .go
        or bl, 2
.go:    call mouse_event
        jmp .done
.eoi:   mov al, 0x20
        out 0x20, al
.done:  pop es
        pop ds
        popa
        iret

; A mode set clears the screen: what was under the pointer is gone, and
; the pointer stays off until the program shows it again, so that the
; program's drawing of the new screen is not saved under it and put back.
int10:
        test ah, ah
        jz .mode
        jmp far [cs:old_10]
.mode:  mov byte [cs:drawn], 0
        cmp word [cs:hide_count], 0
        jne .chain
        dec word [cs:hide_count]
.chain: jmp far [cs:old_10]

resident_end:

; ---- Transient part.
init:
        cld
        mov ax, 0x3533
        int 0x21
        mov ax, es
        or ax, bx
        jz .free
        ; Our own copy answers at the same offset of its segment.
        mov si, signature
        mov di, signature
        mov cx, 8
        repe cmpsb
        jne .other
        mov dx, txt_twice
        mov al, 1
        jmp quit
.other: mov ax, 0x3533
        int 0x21
        cmp byte [es:bx], 0xCF          ; an IRET placeholder
        je .free
        xor ax, ax
        int 0x33
        cmp ax, 0xFFFF
        jne .free
        mov dx, txt_other
        mov al, 1
        jmp quit
.free:  push cs
        pop es
        call try_ps2
        jnc .found
        call try_serial
        jnc .found
        mov dx, txt_none
        mov al, 2
        jmp quit
.found: mov ax, 0x1A00                  ; a VGA answers its display code call
        int 0x10
        cmp al, 0x1A
        jne .ega
        mov byte [vga], 1
.ega:   call reset_state
        HOOK_VECTOR 0x10, old_10, int10
        mov ax, 0x2533
        mov dx, int33
        int 0x21
        cmp byte [dev_type], 4
        jne .serial
        ; Reports start once INT 33h can take them.
        mov ax, 0xC200
        mov bh, 1
        int 0x15
        mov dx, txt_ps2
        jmp .resident
.serial:
        call start_serial
        mov dx, txt_serial
.resident:
        call print
        STAY_RESIDENT PARAGRAPHS(resident_end)

        PRINT_ROUTINES

; Carry clear when the firmware has a pointing device that takes our handler.
try_ps2:
        mov ax, 0xC205                  ; initialise, three-byte packets
        mov bh, 3
        int 0x15
        jc .fail
        push cs
        pop es
        mov bx, ps2_handler
        mov ax, 0xC207
        int 0x15
        jc .fail
        ; 8 counts a millimetre: a mickey is then what the serial mouse
        ; sends for the same motion.
        mov ax, 0xC203
        mov bh, 3
        int 0x15
        jc .fail
        mov byte [dev_type], 4
        mov byte [dev_irq], 0
        mov word [rate], 100
        clc
        ret
.fail:  stc
        ret

; Carry clear when a serial mouse on COM1 said "M" after RTS rose.
try_serial:
        push es
        push word 0x40
        pop es
        mov dx, [es:0]
        pop es
        test dx, dx
        jz .fail
        mov [ser_base], dx
        add dx, 3                       ; 1200 baud, 7 data bits, no parity, 1 stop bit
        mov al, 0x80
        out dx, al
        sub dx, 3
        mov al, 96
        out dx, al
        inc dx
        xor al, al
        out dx, al                      ; divisor high; then IER = 0 below
        add dx, 2
        mov al, 0x02
        out dx, al
        sub dx, 2
        xor al, al
        out dx, al
        add dx, 3                       ; MCR: RTS and DTR down
        xor al, al
        out dx, al
        mov cx, 2
        call wait_ticks
        mov dx, [ser_base]
        in al, dx                       ; whatever came before
        add dx, 4
        mov al, 0x0B                    ; DTR, RTS, OUT2: the mouse wakes
        out dx, al
        ; Up to four ticks for the identification byte.
        push es
        push word 0x40
        pop es
        mov bx, [es:0x6C]
.poll:  mov dx, [ser_base]
        add dx, 5
        in al, dx
        test al, 1
        jz .quiet
        sub dx, 5
        in al, dx
        and al, 0x7F
        cmp al, 'M'
        je .found
.quiet: sti
        mov ax, [es:0x6C]
        sub ax, bx
        cmp ax, 4
        jbe .poll
        pop es
.fail:  stc
        ret
.found: pop es
        mov byte [dev_type], 2
        mov byte [dev_irq], 4
        mov word [rate], 40
        clc
        ret

; Hooks COM1's interrupt (IRQ 4) and lets the UART raise it.
start_serial:
        push es
        HOOK_VECTOR 0x0C, old_ser, serial_irq
        pop es
        mov byte [ser_index], 3
        mov dx, [ser_base]
        in al, dx
        inc dx
        mov al, 1                       ; received data
        out dx, al
        in al, 0x21
        and al, 0xEF
        out 0x21, al
        ret

; CX whole timer ticks, interrupts on.
wait_ticks:
        push es
        push word 0x40
        pop es
        sti
.tick:  mov ax, [es:0x6C]
.same:  cmp ax, [es:0x6C]
        je .same
        loop .tick
        pop es
        ret

txt_twice  db 'KRVMOUSE is already loaded', 13, 10, '$'
txt_other  db 'KRVMOUSE: another mouse driver is loaded', 13, 10, '$'
txt_none   db 'KRVMOUSE: no mouse found', 13, 10, '$'
txt_ps2    db 'KRVMOUSE: PS/2 mouse', 13, 10, '$'
txt_serial db 'KRVMOUSE: serial mouse on COM1', 13, 10, '$'
