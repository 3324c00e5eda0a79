; output: C32FRAME.BIN
; Workload: a frame-flip loop in flat 32-bit code, in VGA mode 13h under a
; 70 Hz timer interrupt. Each pass clears a 320 x 200 frame in memory with
; REP STOSD, draws 48 moving boxes into it with byte and dword stores and
; a scaled-index address, copies it into the VGA memory at A0000h with REP
; MOVSD, polls the input status port a few times as a game waiting for
; the retrace does, reads a column back from the VGA memory and folds it,
; with the frame's own checksum, into the sum.
%define NAME "C32FRAME"
%define TIMER
%define REAL_SETUP
SECTORS equ 2
PASSES equ 120
FRAME equ 0x20000
VGA equ 0xA0000
BOXES equ 48

%include "corpus32.inc"

        bits 16
real_setup:
        mov ax, 0x0013
        int 0x10
        ret
        bits 32

setup:
        mov ax, 17045                   ; 70 Hz
        call start_timer
        ret

pass:
        push ebp
        push edx
        ; the background: a colour by the pass
        mov eax, ebp
        and eax, 15
        imul eax, eax, 0x01010101
        mov edi, FRAME
        mov ecx, 320 * 200 / 4
        rep stosd
        ; the boxes: 12 x 8 pixels at places that move with the pass
        xor esi, esi
.box:   mov eax, esi
        imul eax, eax, 37
        add eax, ebp
        imul eax, eax, 7
        xor edx, edx
        mov ebx, 300
        div ebx                         ; EDX: x
        mov edi, edx
        mov eax, esi
        imul eax, eax, 23
        add eax, ebp
        xor edx, edx
        mov ebx, 190
        div ebx                         ; EDX: y
        imul edx, edx, 320
        lea edi, [FRAME + edi + edx]
        mov eax, esi
        add al, 32
        mov ecx, 8
.line:  mov [edi], al
        mov [edi + 11], al
        mov ah, al
        mov bx, ax
        shl eax, 16
        mov ax, bx
        mov [edi + 1], eax
        mov [edi + 5], eax
        mov [edi + 7], ax
        mov [edi + 9], ah
        add edi, 320
        loop .line
        inc esi
        cmp esi, BOXES
        jb .box
        ; the flip, then the retrace wait a game makes
        mov esi, FRAME
        mov edi, VGA
        mov ecx, 320 * 200 / 4
        rep movsd
        mov dx, 0x3DA
        mov ecx, 8
.poll:  in al, dx
        loop .poll
        ; a column read back, and the frame's checksum
        xor ebp, ebp
        mov esi, VGA + 160
        mov ecx, 200
.column:
        movzx eax, byte [esi]
        rol ebp, 3
        add ebp, eax
        add esi, 320
        loop .column
        mov esi, FRAME
        mov ecx, 320 * 200 / 4
.sum:   lodsd
        add ebp, eax
        rol ebp, 1
        loop .sum
        pop edx
        rol edx, 7
        xor edx, ebp
        pop ebp
        cmp ebp, 1
        jne .more
        call stop_timer
.more:  ret

        times 512 * (SECTORS + 1) - ($ - $$) db 0
