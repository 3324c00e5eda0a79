; output: SNDTEST.COM
; Sound devices from DOS, for a Sound Blaster 16 at 220h, IRQ 5, DMA 1 and 5.
; Finds the AdLib by its timers, plays a 440 Hz FM note, beeps 1 kHz through
; PIT counter 2, then plays PCM through the DSP: 8-bit mono single-cycle and
; auto-init, and 16-bit stereo single-cycle, counting the interrupts of each.
; Each sound is framed by marker lines ("FM ON" ... "FM OFF") so that the
; host can cut the frames' sound apart. Ends with "SND OK" or "SND FAIL n":
; 1 no AdLib, 2 DSP reset, 3 8-bit single-cycle IRQ count, 4 auto-init IRQ
; count, 5 16-bit IRQ count.
        bits 16
        cpu 386
        org 0x100

SB      equ 0x220
RATE8   equ 22050
LEN8    equ 8820                ; 0.4 s of 8-bit mono
BLOCK8  equ LEN8 / 4            ; auto-init blocks
FRAMES16 equ 13230              ; 0.3 s of 16-bit stereo at 44,100 Hz

start:
        ; The sample buffer: the first 128 KB-aligned segment above this
        ; program, so that neither channel's transfer crosses its boundary.
        mov ax, cs
        add ax, 0x1000 + 0x1FFF
        and ax, 0xE000
        mov [buf_seg], ax

        ; IRQ 5 through our handler, unmasked at the PIC.
        mov ax, 0x350D
        int 0x21
        mov [old_irq5], bx
        mov [old_irq5 + 2], es
        mov dx, irq5
        mov ax, 0x250D
        int 0x21
        in al, 0x21
        and al, 0xDF
        out 0x21, al
        sti

        ; --- AdLib detection by timer 1 ---
        mov ax, 0x0460
        call opl
        mov ax, 0x0480
        call opl
        mov dx, 0x388
        in al, dx
        mov [status1], al
        mov ax, 0x02FF
        call opl
        mov ax, 0x0421
        call opl
        mov cx, 400                 ; about 400 us of port reads
.wait:  in al, dx
        loop .wait
        in al, dx
        mov [status2], al
        mov ax, 0x0460
        call opl
        mov ax, 0x0480
        call opl
        mov byte [failure], 1
        test byte [status1], 0xE0
        jnz finish
        mov al, [status2]
        and al, 0xE0
        cmp al, 0xC0
        jne finish
        mov si, txt_adlib
        call print_str

        ; --- a 440 Hz FM note: F-number 244h, block 4 ---
        mov si, fm_patch
.patch: lodsw
        test ax, ax
        jz .patched
        call opl
        jmp .patch
.patched:
        mov si, txt_fm_on
        call print_str
        mov ax, 0xB032              ; key on
        call opl
        mov cx, 18
        call wait_ticks
        mov ax, 0xB012              ; key off
        call opl
        mov si, txt_fm_off
        call print_str
        mov cx, 4
        call wait_ticks

        ; --- a 1 kHz beep through PIT counter 2 ---
        mov al, 0xB6
        out 0x43, al
        mov ax, 1193
        out 0x42, al
        mov al, ah
        out 0x42, al
        mov si, txt_beep_on
        call print_str
        in al, 0x61
        or al, 3
        out 0x61, al
        mov cx, 18
        call wait_ticks
        in al, 0x61
        and al, 0xFC
        out 0x61, al
        mov si, txt_beep_off
        call print_str
        mov cx, 4
        call wait_ticks

        ; --- DSP reset ---
        mov byte [failure], 2
        mov dx, SB + 6
        mov al, 1
        out dx, al
        mov cx, 20
.hold:  in al, dx
        loop .hold
        xor al, al
        out dx, al
        mov cx, 2000
        mov dx, SB + 0xE
.ready: in al, dx
        test al, 0x80
        jnz .got
        loop .ready
        jmp finish
.got:   mov dx, SB + 0xA
        in al, dx
        cmp al, 0xAA
        jne finish
        mov al, 0xD1                ; speaker on
        call dsp

        ; --- 8-bit mono: a 501 Hz square (44 samples a period) ---
        mov es, [buf_seg]
        xor di, di
        xor bx, bx
        mov cx, LEN8
.fill8: mov al, 0xC0
        cmp bx, 22
        jb .hi8
        mov al, 0x40
.hi8:   stosb
        inc bx
        cmp bx, 44
        jb .next8
        xor bx, bx
.next8: loop .fill8

        mov byte [failure], 3
        mov word [irq_count], 0
        mov al, 0x49                ; single-cycle read, channel 1
        mov cx, LEN8
        call dma8
        mov si, txt_sb8_on
        call print_str
        mov al, 0x41
        call dsp
        mov al, RATE8 >> 8
        call dsp
        mov al, RATE8 & 0xFF
        call dsp
        mov al, 0xC0                ; 8-bit single-cycle output
        call dsp
        xor al, al                  ; mono, unsigned
        call dsp
        mov al, (LEN8 - 1) & 0xFF
        call dsp
        mov al, (LEN8 - 1) >> 8
        call dsp
        mov cx, 12
        call wait_ticks             ; the block lasts 0.4 s
        mov si, txt_sb8_off
        call print_str
        mov si, txt_irq
        call print_str
        mov ax, [irq_count]
        call print_dec
        mov al, 10
        call print_char
        cmp word [irq_count], 1
        jne finish
        mov cx, 4
        call wait_ticks

        ; --- 8-bit auto-init: eight blocks, then 0xDA ends it after a ninth ---
        mov byte [failure], 4
        mov word [irq_count], 0
        mov al, 0x59                ; auto-init read, channel 1
        mov cx, LEN8
        call dma8
        mov si, txt_ai_on
        call print_str
        mov al, 0xC6                ; 8-bit auto-init output
        call dsp
        xor al, al
        call dsp
        mov al, (BLOCK8 - 1) & 0xFF
        call dsp
        mov al, (BLOCK8 - 1) >> 8
        call dsp
        mov cx, 200
.ai:    cmp word [irq_count], 8
        jae .ai_exit
        push cx
        mov cx, 1
        call wait_ticks
        pop cx
        loop .ai
        jmp finish
.ai_exit:
        mov al, 0xDA
        call dsp
        mov cx, 9
        call wait_ticks
        mov si, txt_ai_off
        call print_str
        mov si, txt_irq
        call print_str
        mov ax, [irq_count]
        call print_dec
        mov al, 10
        call print_char
        cmp word [irq_count], 9
        jne finish
        mov cx, 4
        call wait_ticks

        ; --- 16-bit stereo: left a 441 Hz square at 8000, right 882 Hz at 16000 ---
        mov es, [buf_seg]
        xor di, di
        xor bx, bx
        mov cx, FRAMES16
.fill16:
        mov ax, 8000
        cmp bx, 50
        jb .l16
        neg ax
.l16:   stosw
        mov ax, 16000
        mov dx, bx
        cmp dx, 50
        jb .r16a
        sub dx, 50
.r16a:  cmp dx, 25
        jb .r16
        neg ax
.r16:   stosw
        inc bx
        cmp bx, 100
        jb .n16
        xor bx, bx
.n16:   loop .fill16

        mov byte [failure], 5
        mov word [irq_count], 0
        ; Channel 5: word address and count, page of the 128 KB block.
        mov al, 5
        out 0xD4, al
        out 0xD8, al
        mov al, 0x49                ; single-cycle read, channel 5
        out 0xD6, al
        xor al, al                  ; word address 0 of the 128 KB block
        out 0xC4, al
        out 0xC4, al
        mov ax, [buf_seg]
        shr ax, 12
        out 0x8B, al
        mov ax, FRAMES16 * 2 - 1
        out 0xC6, al
        mov al, ah
        out 0xC6, al
        mov al, 1
        out 0xD4, al
        mov si, txt_sb16_on
        call print_str
        mov al, 0x41
        call dsp
        mov al, 44100 >> 8
        call dsp
        mov al, 44100 & 0xFF
        call dsp
        mov al, 0xB0                ; 16-bit single-cycle output
        call dsp
        mov al, 0x30                ; stereo, signed
        call dsp
        mov al, (FRAMES16 * 2 - 1) & 0xFF
        call dsp
        mov al, (FRAMES16 * 2 - 1) >> 8
        call dsp
        mov cx, 12
        call wait_ticks
        mov si, txt_sb16_off
        call print_str
        mov si, txt_irq
        call print_str
        mov ax, [irq_count]
        call print_dec
        mov al, 10
        call print_char
        cmp word [irq_count], 1
        jne finish
        mov byte [failure], 0

finish:
        cli
        in al, 0x21
        or al, 0x20
        out 0x21, al
        push ds
        lds dx, [old_irq5]
        mov ax, 0x250D
        int 0x21
        pop ds
        sti
        mov si, txt_snd
        mov al, [failure]
        jmp report_exit

; opl: AH = register, AL = value, through 388h/389h.
opl:
        push ax
        push cx
        push dx
        mov dx, 0x388
        xchg al, ah
        out dx, al
        mov cx, 6
.a:     in al, dx
        loop .a
        inc dx
        mov al, ah
        out dx, al
        mov cx, 35
.d:     in al, dx
        loop .d
        pop dx
        pop cx
        pop ax
        ret

; dsp: AL to the DSP's command port once it takes bytes.
dsp:
        push dx
        push ax
        mov dx, SB + 0xC
.busy:  in al, dx
        test al, 0x80
        jnz .busy
        pop ax
        out dx, al
        pop dx
        ret

; dma8: AL = mode byte for channel 1, CX = bytes; the buffer at buf_seg:0.
dma8:
        push ax
        mov al, 5
        out 0x0A, al
        out 0x0C, al
        pop ax
        out 0x0B, al
        xor al, al
        out 0x02, al
        out 0x02, al
        mov ax, cx
        dec ax
        out 0x03, al
        mov al, ah
        out 0x03, al
        mov ax, [buf_seg]
        shr ax, 12
        out 0x83, al
        mov al, 1
        out 0x0A, al
        ret


; IRQ 5: acknowledge whichever DSP interrupt is pending and count it.
irq5:
        push ax
        push dx
        push ds
        push cs
        pop ds
        mov dx, SB + 4
        mov al, 0x82
        out dx, al
        inc dx
        in al, dx
        test al, 1
        jz .no8
        mov dx, SB + 0xE
        push ax
        in al, dx
        pop ax
.no8:   test al, 2
        jz .no16
        mov dx, SB + 0xF
        in al, dx
.no16:  inc word [irq_count]
        mov al, 0x20
        out 0x20, al
        pop ds
        pop dx
        pop ax
        iret

%include "testlib.inc"

fm_patch:
        dw 0x2021, 0x403F, 0x60F0, 0x800F, 0xE000
        dw 0x2321, 0x4300, 0x63F0, 0x830F, 0xE300
        dw 0xC000, 0xA044, 0xB012, 0

buf_seg     dw 0
old_irq5    dd 0
irq_count   dw 0
status1     db 0
status2     db 0
failure     db 0

txt_adlib    db "ADLIB OK", 10, 0
txt_fm_on    db "FM ON", 10, 0
txt_fm_off   db "FM OFF", 10, 0
txt_beep_on  db "BEEP ON", 10, 0
txt_beep_off db "BEEP OFF", 10, 0
txt_sb8_on   db "SB8 ON", 10, 0
txt_sb8_off  db "SB8 OFF", 10, 0
txt_ai_on    db "SB8AI ON", 10, 0
txt_ai_off   db "SB8AI OFF", 10, 0
txt_sb16_on  db "SB16 ON", 10, 0
txt_sb16_off db "SB16 OFF", 10, 0
txt_irq      db "IRQ ", 0
txt_snd      db "SND", 0
