; output: MODEDUMP.BIN
; A boot floppy that walks the VESA BIOS's mode list and, for every mode,
; sets it and writes what a mode set leaves in the card to port 0xE9, so that
; two machines with the same card can be compared register by register:
;   MODE mmmm         the mode number, then
;   INFO ..           the first 64 bytes of its 4F01 record (or NOINFO)
;   SET rrrr          4F02's answer in AX
;   SR .. / GR .. / CR .. / AR ..   SR0-1F, GR0-3F, CR0-27, AR0-14
;   MISC mm HDAC hh   the miscellaneous output and the hidden DAC register
;   END mmmm          then it waits for a key
; and "DONE" after the last mode. Every byte is two hex digits and a blank.
        bits 16
        org 0x7C00

SECTORS equ 17                  ; sectors 2-18 of track 0, head 0
MAX_MODES equ 120

%include "bootload.inc"

; ---------------------------------------------------------------- sector 2 on
main:
        mov ax, 0x4F00
        mov di, vbe_info
        mov dword [vbe_info], 'VBE2'
        int 0x10
        cmp ax, 0x004F
        je .listed
        mov si, msg_novbe
        call print
        jmp finish
.listed:
        ; Copy the list first: a BIOS may keep it where later calls write.
        push ds
        lds si, [vbe_info + 14]  ; VideoModePtr
        mov di, modes
        mov cx, MAX_MODES
.copy:  lodsw
        stosw
        cmp ax, 0xFFFF
        je .copied
        loop .copy
        mov word [es:di], 0xFFFF
.copied:
        pop ds
        mov si, modes
.mode:  lodsw
        cmp ax, 0xFFFF
        je finish
        push si
        call dump_mode
        pop si
        jmp .mode

finish:
        mov ax, 0x0003
        int 0x10
        mov si, msg_done
        call print
.halt:  hlt
        jmp .halt

; Sets the mode in AX and dumps it.
dump_mode:
        mov [mode], ax
        mov si, msg_mode
        call print
        mov ax, [mode]
        call hex_word
        call newline

        mov cx, [mode]
        mov ax, 0x4F01
        mov di, mode_info
        int 0x10
        cmp ax, 0x004F
        je .info
        mov si, msg_noinfo
        call print
        jmp .set
.info:  mov si, msg_info
        call print
        mov si, mode_info
        mov cx, 64
.byte:  lodsb
        call hex_byte
        loop .byte
        call newline

.set:   mov bx, [mode]
        mov ax, 0x4F02
        int 0x10
        push ax
        mov si, msg_set
        call print
        pop ax
        call hex_word
        call newline

        ; The sequencer and graphics controller: index, then data.
        mov si, msg_sr
        mov dx, 0x3C4
        mov cx, 32
        call dump_indexed
        mov si, msg_gr
        mov dx, 0x3CE
        mov cx, 64
        call dump_indexed
        ; The CRTC at the address that misc bit 0 selects.
        mov dx, 0x3CC
        in al, dx
        mov dx, 0x3D4
        test al, 1
        jnz .crtc
        mov dx, 0x3B4
.crtc:  mov si, msg_cr
        mov cx, 0x28
        call dump_indexed

        ; The attribute controller: reset the flip-flop, write the index with
        ; the screen left on (bit 5), read the data at 0x3C1.
        mov si, msg_ar
        call print
        xor bl, bl
.attr:  mov dx, 0x3DA
        in al, dx
        mov dx, 0x3BA
        in al, dx
        mov dx, 0x3C0
        mov al, bl
        or al, 0x20
        out dx, al
        inc dx
        in al, dx
        call hex_byte
        inc bl
        cmp bl, 0x15
        jb .attr
        mov dx, 0x3DA
        in al, dx
        mov dx, 0x3BA
        in al, dx
        call newline

        mov si, msg_misc
        call print
        mov dx, 0x3CC
        in al, dx
        call hex_byte
        ; Four reads of the pixel mask open the hidden DAC register for the
        ; fifth; a read of 0x3C8 before and after restarts the count.
        mov si, msg_hdac
        call print
        mov dx, 0x3C8
        in al, dx
        mov dx, 0x3C6
        in al, dx
        in al, dx
        in al, dx
        in al, dx
        in al, dx
        call hex_byte
        mov dx, 0x3C8
        in al, dx
        call newline

        mov si, msg_end
        call print
        mov ax, [mode]
        call hex_word
        call newline
        xor ah, ah
        int 0x16
        ret

; Prints SI, then CX registers of the index port DX (data at DX + 1), from 0.
dump_indexed:
        call print
        xor bl, bl
.next:  mov al, bl
        out dx, al
        inc dx
        in al, dx
        dec dx
        call hex_byte
        inc bl
        loop .next
        jmp newline

; AL as two hex digits and a blank.
hex_byte:
        push ax
        push ax
        shr al, 4
        call hex_digit
        pop ax
        call hex_digit
        mov al, ' '
        out 0xE9, al
        pop ax
        ret

; AX as four hex digits.
hex_word:
        push ax
        mov al, ah
        shr al, 4
        call hex_digit
        mov al, ah
        call hex_digit
        pop ax
        push ax
        shr al, 4
        call hex_digit
        pop ax
        jmp hex_digit

; The low nibble of AL as a hex digit.
hex_digit:
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '0' - 10
.out:   out 0xE9, al
        ret

newline:
        mov al, 10
        out 0xE9, al
        ret

msg_novbe:  db "NO VBE", 10, 0
msg_done:   db "DONE", 10, 0
msg_mode:   db "MODE ", 0
msg_info:   db "INFO ", 0
msg_noinfo: db "NOINFO", 10, 0
msg_set:    db "SET ", 0
msg_sr:     db "SR ", 0
msg_gr:     db "GR ", 0
msg_cr:     db "CR ", 0
msg_ar:     db "AR ", 0
msg_misc:   db "MISC ", 0
msg_hdac:   db "HDAC ", 0
msg_end:    db "END ", 0

mode:       dw 0
        align 16
vbe_info:   times 512 db 0
mode_info:  times 256 db 0
modes:      times MAX_MODES + 1 dw 0
