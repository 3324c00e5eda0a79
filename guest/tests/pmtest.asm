; output: PMTEST.COM
; Protected-mode round trip from DOS: builds a GDT, sets CR0.PE, far-jumps
; into a 32-bit code segment, fills and sums a buffer through a flat 4 GB data
; segment with 32-bit addressing, comes back through a 16-bit segment to real
; mode, then moves the buffer up to 2 MB and back through the BIOS block move
; (INT 15h AH=87h). Prints a checksum and "PMODE OK" or "PMODE FAIL n".
        bits 16
        cpu 386
        org 0x100

EXTENDED equ 0x200000           ; block-move target, above the 1 MB line
DWORDS   equ 256

SEL_CODE32 equ 0x08
SEL_FLAT   equ 0x10
SEL_CODE16 equ 0x18
SEL_DATA16 equ 0x20

%macro EXPECT 1
        mov edx, %1
        call check32
%endmacro

start:
        cld
        smsw ax
        test al, 1
        jz real_mode
        mov si, txt_v86                             ; a memory manager runs DOS in V86 mode
        call print_str
        mov ax, 0x4C01
        int 0x21

real_mode:
        ; The segments based at this program follow it wherever DOS put it.
        xor esi, esi
        mov si, cs
        shl esi, 4
        mov eax, esi
        mov [gdt + SEL_CODE32 + 2], ax
        mov [gdt + SEL_CODE16 + 2], ax
        mov [gdt + SEL_DATA16 + 2], ax
        shr eax, 16
        mov [gdt + SEL_CODE32 + 4], al
        mov [gdt + SEL_CODE16 + 4], al
        mov [gdt + SEL_DATA16 + 4], al
        lea eax, [esi + gdt]
        mov [gdtr + 2], eax
        mov [real_segment], cs
        mov [saved_sp], sp

        cli
        lgdt [gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword SEL_CODE32:protected32

        bits 32
protected32:
        mov ax, SEL_DATA16
        mov ss, ax
        mov ax, SEL_FLAT
        mov ds, ax
        mov es, ax
        ; ESI holds this program's linear base.
        lea edi, [esi + buffer]
        mov ecx, DWORDS
        xor eax, eax
.fill:  stosd
        add eax, 0x01010101
        loop .fill
        push esi
        lea esi, [esi + buffer]
        mov ecx, DWORDS
        xor edx, edx
.sum:   lodsd
        add edx, eax
        loop .sum
        pop esi
        mov [esi + pm_sum], edx
        mov eax, 0x12345678
        mov ecx, 0x9ABCDEF0
        mul ecx
        mov [esi + pm_product], eax
        mov [esi + pm_product + 4], edx
        mov eax, cr0
        mov [esi + pm_cr0], eax
        jmp dword SEL_CODE16:protected16

        bits 16
protected16:
        ; Real-mode-sized segments before PE goes off.
        mov ax, SEL_DATA16
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        db 0xEA                                     ; jmp far real_segment:back_in_real_mode
        dw back_in_real_mode
real_segment:
        dw 0

back_in_real_mode:
        mov ax, cs
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, [saved_sp]
        sti

        mov eax, [pm_sum]
        EXPECT 0xFFFFFF80                           ; 1 sum of i * 0x01010101
        mov eax, [buffer + 4 * (DWORDS - 1)]
        EXPECT 0xFFFFFFFF                           ; 2
        mov eax, [pm_product + 4]
        EXPECT 0x0B00EA4E                           ; 3
        mov eax, [pm_product]
        EXPECT 0x242D2080                           ; 4
        mov eax, [pm_cr0]
        and eax, 1
        EXPECT 1                                    ; 5 PE was on
        smsw ax
        movzx eax, ax
        and eax, 1
        EXPECT 0                                    ; 6 and is off again

        ; BIOS block move: buffer -> 2 MB -> copy, then compare.
        mov di, copy
        mov cx, DWORDS
        xor eax, eax
        rep stosd
        xor ebx, ebx
        mov bx, cs
        shl ebx, 4
        lea eax, [ebx + buffer]
        mov edx, EXTENDED
        call block_move
        movzx eax, ah
        EXPECT 0                                    ; 7 status
        lea edx, [ebx + copy]
        mov eax, EXTENDED
        call block_move
        movzx eax, ah
        EXPECT 0                                    ; 8
        mov si, buffer
        mov di, copy
        mov cx, DWORDS
        repe cmpsd
        movzx eax, cx
        EXPECT 0                                    ; 9 all moved back
        mov eax, [copy + 4 * 100]
        EXPECT 0x64646464                           ; 10

        mov si, name
        jmp report

; block_move: EAX = source, EDX = destination (linear); AH = BIOS status
; (0xFF when the BIOS also set no carry but failed to report).
block_move:
        push es
        push si
        push cx
        push ds
        pop es
        mov [move_gdt + 0x10 + 2], ax
        shr eax, 16
        mov [move_gdt + 0x10 + 4], al
        mov [move_gdt + 0x10 + 7], ah
        mov [move_gdt + 0x18 + 2], dx
        shr edx, 16
        mov [move_gdt + 0x18 + 4], dl
        mov [move_gdt + 0x18 + 7], dh
        mov si, move_gdt
        mov cx, DWORDS * 2                          ; words
        mov ah, 0x87
        int 0x15
        jnc .done
        test ah, ah
        jnz .done
        mov ah, 0xFF
.done:  pop cx
        pop si
        pop es
        ret

%include "testlib.inc"

name        db "PMODE", 0
txt_v86     db "PMODE FAIL V86", 10, 0
            align 8
gdt:        dq 0
            ; 32-bit code, 64 KB, base patched
            dw 0xFFFF, 0
            db 0, 0x9A, 0x40, 0
            ; flat data, 4 GB
            dw 0xFFFF, 0
            db 0, 0x92, 0xCF, 0
            ; 16-bit code, 64 KB, base patched
            dw 0xFFFF, 0
            db 0, 0x9A, 0x00, 0
            ; 16-bit data, 64 KB, base patched
            dw 0xFFFF, 0
            db 0, 0x92, 0x00, 0
gdt_end:
gdtr        dw gdt_end - gdt - 1
            dd 0
            align 8
; The block move's table: null, GDT, source, destination, BIOS code, stack.
move_gdt:   dq 0, 0
            dw 0xFFFF, 0
            db 0, 0x93, 0, 0
            dw 0xFFFF, 0
            db 0, 0x93, 0, 0
            dq 0, 0
saved_sp    dw 0
pm_sum      dd 0
pm_product  dd 0, 0
pm_cr0      dd 0
            align 4
buffer      times DWORDS dd 0
copy        times DWORDS dd 0
