; output: C32TICK.BIN
; Workload: integer code under a 1000 Hz timer interrupt with port I/O, in
; flat 32-bit code. Each pass mixes 8192 generated dwords with multiplies
; and rotates while the timer interrupts it about once a millisecond, and
; every 256 dwords writes a colour to the VGA DAC and reads it back and
; reads the interrupt controller's mask, folding what the ports answer into
; the sum (never the tick count, which depends on where the interrupts
; land).
%define NAME "C32TICK"
%define TIMER
SECTORS equ 2
PASSES equ 60
COUNT equ 8192
DATA equ 0x20000

%include "corpus32.inc"

setup:
        mov dword [random_seed], 0x3C6EF372
        mov ax, 1193                    ; 1000 Hz
        call start_timer
        ret

pass:
        push ebp
        push edx
        mov edi, DATA
        mov ecx, COUNT
        call fill_random
        xor esi, esi
        xor ebp, ebp
.next:  mov eax, [DATA + esi * 4]
        imul eax, eax, 0x27D4EB2D
        mov ebx, eax
        shr ebx, 15
        xor eax, ebx
        mov ecx, esi
        and ecx, 31
        rol eax, cl
        add ebp, eax
        ror ebp, 3
        test esi, 255
        jnz .no_io
        ; a DAC entry: index, three 6-bit components, read back
        mov eax, esi
        shr eax, 8
        mov dx, 0x3C8
        out dx, al
        inc dx                          ; 3C9h
        mov eax, [DATA + esi * 4]
        and al, 63
        out dx, al
        shr eax, 8
        and al, 63
        out dx, al
        shr eax, 8
        and al, 63
        out dx, al
        mov eax, esi
        shr eax, 8
        mov dx, 0x3C7
        out dx, al
        mov dx, 0x3C9
        xor eax, eax
        in al, dx
        shl eax, 8
        in al, dx
        shl eax, 8
        in al, dx
        add ebp, eax
        in al, 0x21                     ; the mask: FEh
        movzx eax, al
        xor ebp, eax
.no_io: inc esi
        cmp esi, COUNT
        jb .next
        pop edx
        rol edx, 5
        add edx, ebp
        pop ebp
        cmp ebp, 1
        jne .more
        call stop_timer
.more:  ret


        times 512 * (SECTORS + 1) - ($ - $$) db 0
