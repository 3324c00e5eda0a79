; output: GUSTEST.COM
; Sample playback on a Gravis UltraSound at 240h with its DMA on channel 3.
; Builds ten cycles of a 1 kHz triangle (441 signed 8-bit samples, exactly
; 10 ms at the 44,100 Hz of 14 voices), puts one copy into the card's memory
; at 0 byte by byte through port 347h and another at 1000h by a DMA
; transfer, and plays each looped on its own voice for about a second,
; framed by the lines "POKE ON"/"POKE OFF" and "DMA ON"/"DMA OFF". Ends with
; "GUS OK" or "GUS FAIL n": 1 the DMA transfer never ended, 2 a byte read
; back from the card's memory differs.
        bits 16
        cpu 386
        org 0x100

GUS     equ 0x240
VOICE   equ GUS + 0x102
SELECT  equ GUS + 0x103
DLOW    equ GUS + 0x104
DHIGH   equ GUS + 0x105
DRAM    equ GUS + 0x107
LENGTH  equ 441

start:
        ; The wave in a 64 KB-aligned buffer above the program, so that the
        ; DMA transfer does not cross a page.
        mov ax, cs
        add ax, 0x1000 + 0x0FFF
        and ax, 0xF000
        mov es, ax
        xor di, di
        xor cx, cx
.wave:  mov ax, cx              ; phase = i * 2560 / 441, one cycle in 256
        mov bx, 2560
        mul bx
        mov bx, LENGTH
        div bx
        and ax, 0xFF
        cmp al, 128             ; triangle: -128 .. 126
        jb .up
        mov bl, 255
        sub bl, al
        mov al, bl
.up:    shl al, 1
        sub al, 128
        stosb
        inc cx
        cmp cx, LENGTH
        jb .wave

        ; Reset, then run with the DAC on and 14 voices.
        mov ax, 0x004C
        call reg8
        mov cx, 2
        call wait_ticks
        mov ax, 0x014C
        call reg8
        mov ax, 0xCD0E
        call reg8
        mov ax, 0x034C
        call reg8
        ; Line output on, latches on; the DMA latch picks channel 3.
        mov dx, GUS
        mov al, 0x08
        out dx, al
        mov dx, GUS + 0x0B
        mov al, 0x02
        out dx, al

        ; --- copy 1 by poke, at 0 ---
        xor si, si
.poke:  mov al, 0x43            ; address bits 15-0
        mov bx, si
        call reg16
        mov ax, 0x0044          ; bits 19-16
        call reg8
        mov dx, DRAM
        mov al, [es:si]
        out dx, al
        inc si
        cmp si, LENGTH
        jb .poke
        ; Read back one byte of the middle.
        mov al, 0x43
        mov bx, 200
        call reg16
        mov dx, DRAM
        in al, dx
        mov byte [failure], 2
        cmp al, [es:200]
        jne finish

        xor al, al
        xor bx, bx              ; at 0
        call play
        mov si, txt_poke_on
        call print_str
        mov cx, 18
        call wait_ticks
        xor al, al
        call stop
        mov si, txt_poke_off
        call print_str
        mov cx, 4
        call wait_ticks

        ; --- copy 2 by DMA, at 1000h ---
        mov al, 0x07            ; mask channel 3
        out 0x0A, al
        out 0x0C, al            ; clear the flip-flop
        mov al, 0x4B            ; single, memory to the card, channel 3
        out 0x0B, al
        mov ax, es              ; physical address = segment * 16
        mov bx, ax
        shl ax, 4
        out 0x06, al
        mov al, ah
        out 0x06, al
        mov al, bh
        shr al, 4
        out 0x82, al
        mov ax, LENGTH - 1
        out 0x07, al
        mov al, ah
        out 0x07, al
        mov al, 0x03            ; unmask
        out 0x0A, al
        mov al, 0x42            ; the card's DMA start: 1000h / 16
        mov bx, 0x0100
        call reg16
        mov ax, 0x0141          ; DMA on, to the card, 8-bit, no sign change
        call reg8
        mov byte [failure], 1
        mov cx, 0xFFFF
.dma:   mov dx, SELECT
        mov al, 0x41
        out dx, al
        mov dx, DHIGH
        in al, dx
        test al, 0x40           ; the transfer's end
        jnz .moved
        loop .dma
        jmp finish
.moved: mov byte [failure], 0

        mov al, 1
        mov bx, 0x1000
        call play
        mov si, txt_dma_on
        call print_str
        mov cx, 18
        call wait_ticks
        mov al, 1
        call stop
        mov si, txt_dma_off
        call print_str
        mov cx, 4
        call wait_ticks

finish:
        mov si, txt_gus
        mov al, [failure]
        jmp report_exit

; play: voice AL loops LENGTH samples from card address BX, one sample a
; step, full volume, centre.
play:
        mov dx, VOICE
        out dx, al
        mov ax, 0x030D          ; no volume ramp
        call reg8
        mov al, 0x01            ; frequency: one sample a step
        push bx
        mov bx, 0x0400
        call reg16
        pop bx
        mov al, 0x02            ; start, bits 19-7
        push bx
        shr bx, 7
        call reg16
        mov al, 0x0A            ; current
        call reg16
        pop bx
        mov al, 0x03
        push bx
        and bx, 0x7F
        shl bx, 9
        call reg16
        mov al, 0x0B
        call reg16
        pop bx
        add bx, LENGTH          ; end
        mov al, 0x04
        push bx
        shr bx, 7
        call reg16
        pop bx
        and bx, 0x7F
        shl bx, 9
        mov al, 0x05
        call reg16
        mov al, 0x09            ; volume
        mov bx, 0xF000
        call reg16
        mov ax, 0x070C          ; centre
        call reg8
        mov ax, 0x0800          ; run, looping, 8-bit
        call reg8
        ret

; stop: voice AL.
stop:
        mov dx, VOICE
        out dx, al
        mov ax, 0x0300
        call reg8
        ret

; reg8: register AL = AH.
reg8:
        push dx
        mov dx, SELECT
        out dx, al
        mov dx, DHIGH
        mov al, ah
        out dx, al
        pop dx
        ret

; reg16: register AL = BX.
reg16:
        push ax
        push dx
        mov dx, SELECT
        out dx, al
        mov dx, DLOW
        mov al, bl
        out dx, al
        mov dx, DHIGH
        mov al, bh
        out dx, al
        pop dx
        pop ax
        ret

failure      db 0
txt_poke_on  db "POKE ON", 10, 0
txt_poke_off db "POKE OFF", 10, 0
txt_dma_on   db "DMA ON", 10, 0
txt_dma_off  db "DMA OFF", 10, 0
txt_gus      db "GUS", 0

%include "testlib.inc"
