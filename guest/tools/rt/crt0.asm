; Start-up code and interrupt gate of our DOS commands (see dosrt.h). DOS
; enters a .COM at 0100h with CS = DS = ES = SS = the PSP and SP at the top
; of the segment; the C code is 32-bit code running in 16-bit segments,
; so the upper half of ESP must be 0 before the first call.
        bits 16
        cpu 386
        extern rt_start, __bss_start, __bss_end, rt_break, rt_critical_old, rt_critical_aborted
        global _start, rt_intr, rt_break_gate, rt_critical_gate

        section .text.start progbits alloc exec
_start:
        cld
        movzx esp, sp
        ; The program keeps its own 64 KB segment and gives the rest back,
        ; so the programs it starts and MEM's figures see the free memory.
        mov ah, 0x4A
        mov bx, 0x1000
        int 0x21
        mov di, __bss_start
        mov cx, __bss_end
        sub cx, di
        xor al, al
        rep stosb
        call dword near rt_start        ; never returns

        section .text
; int rt_intr(int number, struct rt_regs* r): regs are ax bx cx dx si di ds es flags.
rt_intr:
        push ebp
        mov ebp, esp
        push ebx
        push esi
        push edi
        push ds
        push es
        mov al, [ebp+8]
        mov [cs:.int+1], al
        mov bx, [ebp+12]
        mov ax, [bx+14]
        test ax, ax
        jz .own_es
        mov es, ax
.own_es:
        mov ax, [bx+0]
        mov cx, [bx+4]
        mov dx, [bx+6]
        mov si, [bx+8]
        mov di, [bx+10]
        push word [bx+12]
        mov bx, [bx+2]
        pop ds
        push ax
        mov ax, ds
        test ax, ax
        pop ax
        jnz .go
        push ss
        pop ds
.go:    jmp short .int                  ; the patched byte is fetched anew
.int:   int 0x21
        pushf
        push ds
        push bx
        push ax
        push ss
        pop ds
        mov bx, [ebp+12]
        pop word [bx+0]
        pop word [bx+2]
        pop word [bx+12]
        pop word [bx+16]
        mov [bx+4], cx
        mov [bx+6], dx
        mov [bx+8], si
        mov [bx+10], di
        mov [bx+14], es
        movzx eax, word [bx+16]
        and eax, 1
        pop es
        pop ds
        pop edi
        pop esi
        pop ebx
        pop ebp
        o32 ret

; DOS calls INT 23h for Ctrl+C or Ctrl+Break on the program's stack with
; the registers of the call it was in; rt_break (C) runs with DS = ES = our
; segment and returns to an IRET, after which DOS goes on with that call.
; A section of its own: only the programs that take Ctrl+C link it.
        section .text.break progbits alloc exec
rt_break_gate:
        pushad
        push ds
        push es
        push cs
        pop ds
        push cs
        pop es
        movzx esp, sp
        cld
        call dword rt_break
        pop es
        pop ds
        popad
        iret

; DOS calls INT 24h for a disk error it cannot get past, with AH saying
; which answers it takes (bit 3: Fail). The user is asked by the handler
; before ours, as ever; an Abort, which would end the program where it
; stands, becomes a Fail that the program sees as the call's error, with
; rt_critical_aborted set so that it cleans up and ends. Once the user has
; aborted, the errors of the clean-up fail without asking again. Where
; Fail is not allowed the answer stays the user's.
        section .text.critical progbits alloc exec
rt_critical_gate:
        cmp byte [cs:rt_critical_aborted], 0
        je .ask
        test ah, 8
        jz .ask
        mov al, 3
        iret
        ; Nothing is pushed before the call: a handler may look at the
        ; caller's registers DOS left on the stack below its frame.
.ask:   mov [cs:.allows], ah
        pushf
        call far [cs:rt_critical_old]
        cmp al, 2
        jne .done
        test byte [cs:.allows], 8
        jz .done
        mov byte [cs:rt_critical_aborted], 1
        mov al, 3
.done:  iret
.allows: db 0

        section .note.GNU-stack noalloc noexec nowrite progbits
