; output: REWINDMB.BIN
; A boot sector for the rewind capture figures: it rewrites the mebibyte at
; 2 MiB over and over in 32-bit protected mode with interrupts off, each pass
; with a new value in every byte. On the 486DX2-66 a pass takes a little
; over a frame, so each frame changes most of the mebibyte (about 900 KiB) and
; a longer interval all of it. Bit 20 of those addresses is
; clear, so the A20 gate's state does not matter.
        bits 16
        org 0x7C00

start:
        jmp 0:.flat                                 ; CS = 0 whatever the BIOS used
.flat:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        lgdt [gdt_desc]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword 8:flat32

        bits 32
flat32:
        mov ax, 16
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov eax, 0x01010101
pass:
        mov edi, 0x200000 + 128
        mov ecx, 0x100000 / 256
.block:
%assign k -128
%rep 64
        mov [edi + k], eax
%assign k k + 4
%endrep
        add edi, 256
        dec ecx
        jnz .block
        add eax, 0x01010101
        jmp pass

        align 8
gdt:
        dq 0
        dq 0x00CF9A000000FFFF                       ; flat 32-bit code, 4 GB
        dq 0x00CF92000000FFFF                       ; flat data, 4 GB
gdt_desc:
        dw 23
        dd gdt

        times 510 - ($ - $$) db 0
        dw 0xAA55
