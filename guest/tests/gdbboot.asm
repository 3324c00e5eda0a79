; output: GDBBOOT.BIN
; A boot sector for the debugger-client tests: it writes a marker at the top
; left of the text screen (B800:0000), stores 5Ah at 0000:0500 and then counts
; forever in the word at 0000:0504. The counting loop sits at 0000:7C03 so a
; client can name it without a symbol file.
        bits 16
        org 0x7C00

        jmp short start
        nop
count:
        inc word [0x0504]               ; 0000:7C03
        jmp count

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        cld
        mov ax, 0xB800
        mov es, ax
        xor di, di
        mov si, marker
        mov ah, 0x07
.print:
        lodsb
        test al, al
        jz .printed
        stosw
        jmp .print
.printed:
        mov word [0x0504], 0
        mov byte [0x0500], 0x5A
        jmp count

marker: db "KORVANE GDB BOOT", 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
