; output: KRVGUS.COM
; Sets up the Gravis UltraSound as its own driver software would: reads
; "base,dma,dma,irq,irq" from the command tail or ULTRASND, resets the GF1,
; checks its sample memory, stops all 14 voices and programs the DMA and
; interrupt latches. Exit code 0 when done, 1 for missing or wrong settings
; (with a message), 2 when the sample memory does not hold a byte.
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

start:
        mov si, 0x81                    ; the command tail
        call skip_blanks
        cmp byte [si], 0x0D
        jne parse
        call find_ultrasnd              ; blank tail: the environment
        jc bad
parse:
        ; base port in hexadecimal
        xor bx, bx
        xor cx, cx                      ; digits seen
.hex:   mov al, [si]
        call hex_digit
        jc .hex_done
        shl bx, 1
        shl bx, 1
        shl bx, 1
        shl bx, 1
        or bl, al
        inc si
        inc cx
        cmp cx, 5
        jae bad
        jmp .hex
.hex_done:
        test cx, cx
        jz bad
        test bx, 0x0F
        jnz bad
        cmp bx, 0x200
        jb bad
        cmp bx, 0x3F0
        ja bad
        mov [base], bx
        mov di, numbers
        mov cx, 4
.num:   lodsb
        cmp al, ','
        jne bad
        call decimal
        jc bad
        mov [di], ax
        add di, 2
        loop .num
        call skip_blanks
        mov al, [si]
        cmp al, 0x0D
        je check
        or al, al
        jnz bad
check:
        cmp word [numbers], 8
        jae bad
        cmp word [numbers + 2], 8
        jae bad
        cmp word [numbers + 4], 16
        jae bad
        cmp word [numbers + 6], 16
        jae bad
        ; latch values
        mov bx, dma_codes
        mov ax, [numbers]
        mov dx, [numbers + 2]
        call latch
        mov [dma_latch], al
        mov bx, irq_codes
        mov ax, [numbers + 4]
        mov dx, [numbers + 6]
        call latch
        mov [irq_latch], al

        ; GF1 reset, then run
        mov al, 0x4C
        mov ah, 0
        call reg8
        call delay
        mov al, 0x4C
        mov ah, 1
        call reg8
        call delay

        ; sample memory test at address 0
        mov al, 0xAA
        call dram_check
        jc dram_bad
        mov al, 0x55
        call dram_check
        jc dram_bad
        xor ax, ax
        call dram_address
        mov dx, [base]
        add dx, 0x107
        xor al, al
        out dx, al
        mov ax, 1
        call dram_address
        mov dx, [base]
        add dx, 0x107
        xor al, al
        out dx, al

        ; mix control, the DMA, timer and sampling controls, 14 voices
        mov dx, [base]
        mov al, 3
        out dx, al
        call delay
        mov dx, [base]
        xor al, al
        out dx, al
        mov al, 0x41
        xor ah, ah
        call reg8
        mov al, 0x45
        xor ah, ah
        call reg8
        mov al, 0x49
        xor ah, ah
        call reg8
        mov al, 0x0E
        mov ah, 0xCD
        call reg8
        call clear_irqs

        xor cx, cx                      ; voice
.voice: mov dx, [base]
        add dx, 0x102
        mov al, cl
        out dx, al
        mov al, 0x00
        mov ah, 3
        call reg8
        mov al, 0x0D
        mov ah, 3
        call reg8
        call delay
        mov al, 0x01
        mov bx, 0x0400
        call reg16
        mov al, 0x02
.zero:  xor bx, bx
        call reg16
        inc al
        cmp al, 0x06
        jb .zero
        mov al, 0x06
        mov ah, 0x01
        call reg8
        mov al, 0x07
        mov ah, 0x10
        call reg8
        mov al, 0x08
        mov ah, 0xE0
        call reg8
        mov al, 0x09
.zero2: xor bx, bx
        call reg16
        inc al
        cmp al, 0x0C
        jb .zero2
        mov al, 0x0C
        mov ah, 7
        call reg8
        inc cx
        cmp cx, 14
        jb .voice
        call clear_irqs

        ; latches
        mov dx, [base]
        add dx, 0x0F
        mov al, 5
        out dx, al
        mov dx, [base]
        mov al, 0x0B
        out dx, al
        add dx, 0x0B
        xor al, al
        out dx, al
        mov dx, [base]
        add dx, 0x0F
        out dx, al
        mov al, [dma_latch]
        or al, 0x80
        call set_latches
        mov al, [dma_latch]
        call set_latches

        ; voice 0, run with DAC and interrupts, line out on
        mov dx, [base]
        add dx, 0x102
        xor al, al
        out dx, al
        mov dx, [base]
        mov al, 0x0B
        out dx, al
        mov al, 0x4C
        mov ah, 7
        call reg8
        mov dx, [base]
        mov al, 9
        out dx, al
        mov ax, 0x4C00
        int 0x21

dram_bad:
        mov ax, 0x4C02
        int 0x21

bad:
        mov dx, message
        mov ah, 9
        int 0x21
        mov ax, 0x4C01
        int 0x21

; AL = DMA latch byte for this pass; both latches through mix control.
set_latches:
        push ax
        mov dx, [base]
        mov al, 0x0B
        out dx, al
        add dx, 0x0B
        pop ax
        out dx, al
        mov dx, [base]
        mov al, 0x4B
        out dx, al
        add dx, 0x0B
        mov al, [irq_latch]
        out dx, al
        ret

; Reads base+6 and registers 41h, 49h and 8Fh to clear what is pending.
clear_irqs:
        mov dx, [base]
        add dx, 6
        in al, dx
        mov al, 0x41
        call read_reg
        mov al, 0x49
        call read_reg
        mov al, 0x8F
        call read_reg
        ret

read_reg:
        mov dx, [base]
        add dx, 0x103
        out dx, al
        add dx, 2
        in al, dx
        ret

; AL register, AH 8-bit value.
reg8:
        push dx
        mov dx, [base]
        add dx, 0x103
        out dx, al
        add dx, 2
        mov al, ah
        out dx, al
        pop dx
        ret

; AL register, BX 16-bit value.
reg16:
        push dx
        push ax
        mov dx, [base]
        add dx, 0x103
        out dx, al
        inc dx
        mov ax, bx
        out dx, ax
        pop ax
        pop dx
        ret

; AX = DRAM address (below 64 KB).
dram_address:
        mov bx, ax
        mov al, 0x43
        call reg16
        mov al, 0x44
        mov ah, 0
        call reg8
        ret

; Writes AL at DRAM address 0 and reads it back; carry on a mismatch.
dram_check:
        push ax
        xor ax, ax
        call dram_address
        pop ax
        mov dx, [base]
        add dx, 0x107
        mov ah, al
        out dx, al
        in al, dx
        cmp al, ah
        je .ok
        stc
        ret
.ok:    clc
        ret

; Ten times seven reads of base+107h.
delay:
        push cx
        push dx
        mov dx, [base]
        add dx, 0x107
        mov cx, 70
.d:     in al, dx
        loop .d
        pop dx
        pop cx
        ret

; AX first channel, DX second, BX code table -> AL latch byte.
latch:
        push si
        mov si, ax
        mov al, [bx + si]
        cmp dx, si
        jne .two
        or si, si
        jz .two
        or al, 0x40
        pop si
        ret
.two:   mov si, dx
        mov ah, [bx + si]
        shl ah, 1
        shl ah, 1
        shl ah, 1
        or al, ah
        pop si
        ret

        SKIP_BLANKS
        HEX_DIGIT

; A decimal number at SI -> AX; carry without a digit or above 255.
decimal:
        xor ax, ax
        xor dx, dx                      ; digits
.d:     mov bl, [si]
        cmp bl, '0'
        jb .end
        cmp bl, '9'
        ja .end
        sub bl, '0'
        push dx
        mov dx, 10
        mul dx
        pop dx
        xor bh, bh
        add ax, bx
        cmp ax, 255
        ja .bad
        inc si
        inc dx
        jmp .d
.end:   or dx, dx
        jz .bad
        clc
        ret
.bad:   stc
        ret

; Points SI at the value of ULTRASND in the environment; carry when absent.
find_ultrasnd:
        mov es, [0x2C]
        xor di, di
.entry: cmp byte [es:di], 0
        je .none
        push di
        mov si, name
        mov cx, name_len
        repe cmpsb
        je .found
        pop di
.skip:  cmp byte [es:di], 0
        je .next
        inc di
        jmp .skip
.next:  inc di
        jmp .entry
.found: pop ax
        ; copy the value into the tail buffer so the parser reads it from DS
        mov si, 0x81
.copy:  mov al, [es:di]
        mov [si], al
        inc di
        inc si
        or al, al
        jz .copied
        cmp si, 0xFF
        jb .copy
        mov byte [si], 0
.copied:
        push cs
        pop es
        mov si, 0x81
        call skip_blanks
        clc
        ret
.none:  push cs
        pop es
        stc
        ret

name:       db "ULTRASND="
name_len    equ $ - name
message:    db "KRVGUS: ULTRASND is missing or wrong", 13, 10, "$"
dma_codes:  db 0, 1, 0, 2, 0, 3, 4, 5
irq_codes:  db 0, 0, 1, 3, 0, 2, 0, 4, 0, 0, 0, 5, 6, 0, 0, 7
base:       dw 0
numbers:    dw 0, 0, 0, 0
dma_latch:  db 0
irq_latch:  db 0
