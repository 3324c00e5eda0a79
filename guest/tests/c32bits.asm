; output: C32BITS.BIN
; Workload: bit manipulation in flat 32-bit code. Each pass walks 8192
; generated dwords: population counts by shifts and masks, the lowest and
; highest set bit (BSF, BSR), bit tests and sets in a 64 Kbit map (BT, BTS,
; BTR, BTC), double shifts (SHLD, SHRD), rotates by CL, IMUL r,r,imm and
; LEA with scaled indexes.
%define NAME "C32BITS"
SECTORS equ 2
PASSES equ 40
COUNT equ 8192
DATA equ 0x20000
BITMAP equ 0x30000

%include "corpus32.inc"

setup:
        mov dword [random_seed], 0x68E31DA4
        mov edi, BITMAP
        mov ecx, 2048
        xor eax, eax
        rep stosd
        ret

pass:
        push ebp
        push edx
        mov edi, DATA
        mov ecx, COUNT
        call fill_random
        xor esi, esi                    ; index
        xor ebp, ebp                    ; the pass's sum
.next:  mov eax, [DATA + esi * 4]
        ; popcount
        mov ebx, eax
        shr ebx, 1
        and ebx, 0x55555555
        mov ecx, eax
        sub ecx, ebx
        mov ebx, ecx
        shr ebx, 2
        and ecx, 0x33333333
        and ebx, 0x33333333
        add ecx, ebx
        mov ebx, ecx
        shr ebx, 4
        add ecx, ebx
        and ecx, 0x0F0F0F0F
        imul ecx, ecx, 0x01010101
        shr ecx, 24
        add ebp, ecx
        ; lowest and highest set bit
        bsf ebx, eax
        jz .zero
        bsr edx, eax
        lea ebp, [ebp + ebx * 4]
        lea ebp, [ebp + edx * 8 + 3]
.zero:  ; the bitmap: test, then set, reset or complement by the low bits
        mov ebx, eax
        shr ebx, 16
        bt [BITMAP], ebx
        adc ebp, 0
        test al, 1
        jz .even
        bts [BITMAP], ebx
        jmp .mapped
.even:  test al, 2
        jz .flip
        btr [BITMAP], ebx
        jmp .mapped
.flip:  btc [BITMAP], ebx
.mapped:
        ; double shifts and rotates by CL
        mov ecx, eax
        and ecx, 31
        mov edx, [DATA + esi * 4 + 4]
        mov ebx, eax
        shld ebx, edx, cl
        xor ebp, ebx
        shrd edx, eax, 7
        rol edx, cl
        add ebp, edx
        ror eax, cl
        imul eax, eax, 2654435761
        lea ebx, [eax + eax * 4]
        lea ebx, [ebx + esi * 2 + 0x100]
        xor ebp, ebx
        rol ebp, 1
        inc esi
        cmp esi, COUNT - 1
        jb .next
        ; the bitmap's own bits, a dword at a time
        mov esi, BITMAP
        mov ecx, 2048
.map:   lodsd
        bsf ebx, eax
        jz .empty
        add ebp, ebx
.empty: loop .map
        pop edx
        rol edx, 9
        add edx, ebp
        pop ebp
        ret


        times 512 * (SECTORS + 1) - ($ - $$) db 0
