; output: SMCTEST.COM
; Code that changes under a recompiler: a hot loop runs often enough to be
; compiled, then its own bytes are rewritten in place (an immediate, an
; opcode, a ModRM byte, and a one-byte register instruction whose top five
; bits change) and finally replaced by the floppy controller's DMA reading
; a sector over it. After every change the loop must do what its new bytes
; say. Prints a checksum and "SMC OK" or "SMC FAIL n".
        bits 16
        cpu 386
        org 0x100

ROUNDS equ 12                   ; calls of the loop per phase, all but the last to warm it

%macro EXPECT 1
        mov edx, %1
        call check32
%endmacro

start:
        cld
        ; Phase 1: the loop as written. AX = 200 * 0x0101, DX = 0x0101 * 20100, SI = 200.
        call rounds
        call results
        ; Phase 2: the immediate becomes 0x0203.
        mov word [hot_imm], 0x0203
        call rounds
        call results
        ; Phase 3: ADD AX,imm16 (05) becomes SUB AX,imm16 (2D).
        mov byte [hot_op], 0x2D
        call rounds
        call results
        ; Phase 4: ADD DX,AX (ModRM C2) becomes ADD BX,AX (C3).
        mov byte [hot_modrm], 0xC3
        call rounds
        call results
        ; Phase 5: INC SI (46) becomes DEC SI (4E): only the top five bits change.
        mov byte [hot_inc], 0x4E
        call rounds
        call results

        ; Phase 6: the floppy controller writes the loop as first written over
        ; it. Its bytes go to the disk's last sector, the loop is changed
        ; again and runs compiled, and a read of that sector brings the
        ; original bytes back by DMA.
        mov byte [hot_op], 0x05
        mov byte [hot_modrm], 0xC2
        mov byte [hot_inc], 0x46
        mov word [hot_imm], 0x0101
        mov si, hot
        mov di, sector
        mov cx, hot_end - hot
        rep movsb
        mov ax, 0x0301                              ; write one sector
        mov bx, sector
        call last_sector
        jc .disk_fail
        mov word [hot_imm], 0x0203                  ; phase 2's loop again
        call rounds
        call results
        mov ax, 0x0201                              ; read it back over the loop
        mov bx, hot
        call last_sector
        jc .disk_fail
        call rounds
        call results
        jmp .done
.disk_fail:
        mov eax, 0xD15C0000
        EXPECT 0

.done:  mov si, name
        jmp report

; AH = function, AL = 1, ES:BX = buffer: cylinder 79, head 1, sector 18 of A:.
last_sector:
        push ds
        pop es
        mov cx, 0x4F12
        mov dx, 0x0100
        int 0x13
        ret

; The loop ROUNDS times from cleared registers.
rounds:
        mov bp, ROUNDS
.again: xor ax, ax
        xor bx, bx
        xor dx, dx
        xor si, si
        call hot
        dec bp
        jnz .again
        ret

; Checks AX, BX, DX and SI against the phase's table entry.
results:
        push si
        push bx
        push dx
        movzx eax, ax
        mov di, [expect_at]
        mov edx, [di]
        call check32
        pop ax
        movzx eax, ax
        mov edx, [di + 4]
        call check32
        pop ax
        movzx eax, ax
        mov edx, [di + 8]
        call check32
        pop ax
        movzx eax, ax
        mov edx, [di + 12]
        call check32
        add word [expect_at], 16
        ret

%include "testlib.inc"

; AX, DX, BX, SI after one call of each phase's loop.
expect_at dw expected
expected:
        dd 0xC8C8, 0xD284, 0, 200                   ; 1: as written
        dd 0x9258, 0xF38C, 0, 200                   ; 2: immediate 0x0203
        dd 0x6DA8, 0x0C74, 0, 200                   ; 3: SUB
        dd 0x6DA8, 0, 0x0C74, 200                   ; 4: ADD BX,AX
        dd 0x6DA8, 0, 0x0C74, 0xFF38                ; 5: DEC SI
        dd 0x9258, 0xF38C, 0, 200                   ; 6a: immediate 0x0203 again
        dd 0xC8C8, 0xD284, 0, 200                   ; 6b: read back by DMA

name    db "SMC", 0

; The hot loop: 200 rounds of ADD AX,imm ; ADD DX,AX ; INC SI ; DEC CX ; JNZ.
        align 16
hot:    mov cx, 200
hot_loop:
hot_op  db 0x05
hot_imm dw 0x0101
        db 0x01
hot_modrm db 0xC2
hot_inc db 0x46
        dec cx
        jnz hot_loop
        ret
hot_end:
        align 16
sector  times 512 db 0x90
