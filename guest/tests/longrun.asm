; output: LONGRUN.BIN
; A boot sector with a long straight run of one-byte instructions: it writes
; "LONG RUN" and a line feed to port 0xE9, stops on the magic breakpoint
; XCHG BX,BX just before the run, then runs through
; it (`middle` labels an instruction halfway) and halts. The debugger's
; window test runs to `middle` from the stop and checks where the current
; row is drawn.
        bits 16
        org 0x7C00
        [map symbols LONGRUN.MAP]       ; the debugger's window test loads its labels

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        mov si, text
.next:  lodsb
        test al, al
        jz .done
        out 0xE9, al
        jmp .next
.done:
        xchg bx, bx                     ; the magic breakpoint
run:
        times 60 inc ax
middle:
        times 60 inc dx
halt:
        hlt
        jmp halt

text:   db "LONG RUN", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
