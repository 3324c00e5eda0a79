; output: SNDSTATE.BIN
; A boot sector that leaves every sound device of a Sound Blaster Pro 2,
; MPU-401 and UltraSound machine in a state worth looking at in the
; debugger's audio windows: A4 keyed on the OPL3's first channel (F-number
; 244h, block 4, both operators carriers), the DSP's time constant 233 with
; the mixer's stereo bit (0Eh bit 1), the MPU-401 reset, and UltraSound
; voice 0 looping at frequency 1024 (one sample a step) with volume FFF0h
; over 14 active voices. Then "READY" and a line feed to port E9h, and a
; halt with interrupts off while the note goes on sounding.
        bits 16
        org 0x7C00

SB      equ 0x220
OPL     equ 0x388
MPU     equ 0x330
GUS     equ 0x240
VOICE   equ GUS + 0x102
SELECT  equ GUS + 0x103
DLOW    equ GUS + 0x104
DHIGH   equ GUS + 0x105

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        cld

        ; OPL3 mode on, then channel 0's two operators as carriers.
        mov dx, OPL + 2
        mov ax, 0x0501
        call opl_write
        mov si, opl_writes
        mov cx, (opl_writes_end - opl_writes) / 2
        mov dx, OPL
.opl:   lodsw
        call opl_write
        loop .opl

        ; DSP reset, then the time constant.
        mov dx, SB + 6
        mov al, 1
        out dx, al
        mov cx, 100
.wait:  in al, dx
        loop .wait
        xor al, al
        out dx, al
        mov dx, SB + 0x0E
        mov cx, 0xFFFF
.ready: in al, dx
        test al, 0x80
        loopz .ready
        mov dx, SB + 0x0A
        in al, dx                       ; AAh
        mov al, 0x40
        call dsp_write
        mov al, 233
        call dsp_write
        ; Mixer register 0Eh: stereo output.
        mov dx, SB + 4
        mov al, 0x0E
        out dx, al
        inc dx
        mov al, 0x02
        out dx, al

        ; MPU-401 reset (the card answers FEh, left unread).
        mov dx, MPU + 1
        mov cx, 0xFFFF
.mpu:   in al, dx
        test al, 0x40
        loopnz .mpu
        mov al, 0xFF
        out dx, al

        ; UltraSound: out of reset with the DAC on, 14 voices, voice 0.
        mov ax, 0x074C
        call gus_reg8
        mov ax, 0x0D0E
        call gus_reg8
        mov dx, VOICE
        xor al, al
        out dx, al
        mov si, gus_writes
        mov cx, (gus_writes_end - gus_writes) / 3
.gus:   lodsb
        mov bx, [si]
        add si, 2
        call gus_reg16
        loop .gus
        mov ax, 0x030D                  ; no volume ramp
        call gus_reg8
        mov ax, 0x070C                  ; centre
        call gus_reg8
        mov ax, 0x0800                  ; run, looping, 8-bit
        call gus_reg8

        mov si, text_ready
.text:  lodsb
        test al, al
        jz .halt
        out 0xE9, al
        jmp .text
.halt:  hlt
        jmp .halt

; opl_write: register AH = AL at the address port DX (data at DX + 1).
opl_write:
        xchg al, ah
        out dx, al
        inc dx
        xchg al, ah
        out dx, al
        dec dx
        ret

; dsp_write: AL to the DSP once it takes a byte.
dsp_write:
        mov ah, al
        mov dx, SB + 0x0C
        mov cx, 0xFFFF
.busy:  in al, dx
        test al, 0x80
        loopnz .busy
        mov al, ah
        out dx, al
        ret

; gus_reg8: register AL = AH.
gus_reg8:
        mov dx, SELECT
        out dx, al
        mov dx, DHIGH
        mov al, ah
        out dx, al
        ret

; gus_reg16: register AL = BX.
gus_reg16:
        mov dx, SELECT
        out dx, al
        mov dx, DLOW
        mov al, bl
        out dx, al
        mov dx, DHIGH
        mov al, bh
        out dx, al
        ret

; Register, value pairs (value first: LODSW puts the register in AH).
opl_writes:
        db 0x21, 0x20                   ; modulator: sustained, multiple 1
        db 0x3F, 0x40                   ; its level: silent
        db 0xF0, 0x60
        db 0x07, 0x80
        db 0x21, 0x23                   ; carrier: sustained, multiple 1
        db 0x00, 0x43                   ; its level: loudest
        db 0xF0, 0x63
        db 0x07, 0x83
        db 0x31, 0xC0                   ; both speakers, additive
        db 0x44, 0xA0                   ; F-number 244h low byte
        db 0x32, 0xB0                   ; key on, block 4, F-number high bits
opl_writes_end:

; Voice register, 16-bit value: a loop over card memory 0-1023.
gus_writes:
        db 0x01
        dw 0x0400                       ; frequency: one sample a step
        db 0x02
        dw 0                            ; start
        db 0x03
        dw 0
        db 0x0A
        dw 0                            ; current
        db 0x0B
        dw 0
        db 0x04
        dw 1024 >> 7                    ; end
        db 0x05
        dw (1024 & 0x7F) << 9
        db 0x09
        dw 0xFFF0                       ; volume
gus_writes_end:

text_ready: db "READY", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
