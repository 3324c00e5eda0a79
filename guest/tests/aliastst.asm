; output: ALIASTST.COM
; One linear address, two codes: a hot loop called often enough to be
; compiled, then the memory behind its address changes without a byte of
; it being written. With paging on, the page table entry of the loop's page
; is pointed at another physical page holding another loop, and back; with
; paging off, the A20 gate is closed so the loop's address above 1 MB wraps
; onto another loop 1 MB lower, and opened again. After every change the
; loop must do what the memory now behind its address says. Runs with
; interrupts off in protected mode; prints a checksum and "ALIAS OK" or
; "ALIAS FAIL n".
        bits 16
        cpu 386
        org 0x100

ROUNDS   equ 12                 ; calls of the loop per phase
PASSES   equ 50                 ; rounds of its ADD EAX,imm8
VIRTUAL  equ 0x300000           ; the remapped page's linear address
MEGABYTE equ 0x100000

SEL_CODE32 equ 0x08             ; flat
SEL_FLAT   equ 0x10
SEL_CODE16 equ 0x18             ; based at this program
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
        xor esi, esi
        mov si, cs
        shl esi, 4
        mov eax, esi
        mov [gdt + SEL_CODE16 + 2], ax
        mov [gdt + SEL_DATA16 + 2], ax
        shr eax, 16
        mov [gdt + SEL_CODE16 + 4], al
        mov [gdt + SEL_DATA16 + 4], al
        lea eax, [esi + gdt]
        mov [gdtr + 2], eax
        lea eax, [esi + protected32]
        mov [entry32], eax
        mov [real_segment], cs
        mov [saved_sp], sp
        call a20_state
        mov [a20_before], al

        cli
        lgdt [gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword far [entry32]

        bits 32
; Flat code: ESI = this program's linear base, EDI = a 4 KB aligned work
; area in it: page directory, page table, the two pages behind VIRTUAL and
; the low loop of the A20 phase.
protected32:
        mov ax, SEL_DATA16
        mov ss, ax
        mov ax, SEL_FLAT
        mov ds, ax
        mov es, ax
        lea edi, [esi + work + 0xFFF]
        and edi, 0xFFFFF000
        mov [esi + work_at], edi

        ; The loops: ADD EAX,1 behind VIRTUAL first, ADD EAX,3 after the remap,
        ; ADD EAX,5 at the low address and ADD EAX,7 1 MB above it.
        lea ebx, [edi + 0x2000]
        mov dl, 1
        call place_loop
        lea ebx, [edi + 0x3000]
        mov dl, 3
        call place_loop
        lea ebx, [edi + 0x4000]
        mov dl, 5
        call place_loop

        ; Paging: the first 4 MB mapped onto themselves but VIRTUAL's page.
        push edi
        mov eax, edi
        mov ecx, 1024
        xor edx, edx
.clear: mov [eax], edx
        add eax, 4
        loop .clear
        lea eax, [edi + 0x1003]
        mov [edi], eax
        lea eax, [edi + 0x1000]
        mov edx, 3
        mov ecx, 1024
.map:   mov [eax], edx
        add eax, 4
        add edx, 0x1000
        loop .map
        pop edi
        lea eax, [edi + 0x2003]
        mov [edi + 0x1000 + (VIRTUAL >> 12) * 4], eax
        mov cr3, edi
        mov eax, cr0
        or eax, 0x80000000
        mov cr0, eax
        jmp .paged
.paged:
        mov ebx, VIRTUAL
        call rounds
        mov [esi + result], eax                     ; ADD 1 behind VIRTUAL
        lea eax, [edi + 0x3003]
        call remap
        call rounds
        mov [esi + result + 4], eax                 ; ADD 3 after the remap
        lea eax, [edi + 0x2003]
        call remap
        call rounds
        mov [esi + result + 8], eax                 ; ADD 1 again
        mov eax, cr0
        and eax, 0x7FFFFFFF
        mov cr0, eax
        jmp .flat
.flat:
        ; A20 open: the loop 1 MB above the low one is its own.
        ; (What lies there, perhaps DOS in the high memory area, is kept aside.)
        mov al, 0xDF
        call set_a20
        lea ebx, [edi + 0x4000 + MEGABYTE]
        mov eax, [ebx]
        mov [esi + kept], eax
        mov eax, [ebx + 4]
        mov [esi + kept + 4], eax
        mov eax, [ebx + 8]
        mov [esi + kept + 8], eax
        mov dl, 7
        call place_loop
        call rounds
        mov [esi + result + 12], eax                ; ADD 7 above 1 MB
        mov al, 0xDD
        call set_a20
        call rounds
        mov [esi + result + 16], eax                ; ADD 5 through the wrap
        mov al, 0xDF
        call set_a20
        call rounds
        mov [esi + result + 20], eax                ; ADD 7 again
        mov eax, [esi + kept]
        mov [ebx], eax
        mov eax, [esi + kept + 4]
        mov [ebx + 4], eax
        mov eax, [esi + kept + 8]
        mov [ebx + 8], eax
        jmp dword SEL_CODE16:protected16

; The loop at EBX: MOV ECX,PASSES ; ADD EAX,DL ; DEC ECX ; JNZ ; RET.
place_loop:
        mov dword [ebx], 0x000000B9 | (PASSES << 8)
        mov dword [ebx + 4], 0x00C08300
        mov [ebx + 7], dl
        mov dword [ebx + 8], 0xC3FA7549
        ret

; EAX = the loop at EBX called ROUNDS times from 0.
rounds:
        xor eax, eax
        mov ebp, ROUNDS
.again: call ebx
        dec ebp
        jnz .again
        ret

; VIRTUAL's page table entry becomes EAX; the TLB forgets the old one.
remap:
        mov [edi + 0x1000 + (VIRTUAL >> 12) * 4], eax
        mov eax, cr3
        mov cr3, eax
        ret

; The A20 gate through the keyboard controller's output port (AL = its
; value: DFh open, DDh closed) and port 92h alike.
set_a20:
        mov ah, al
        call kbc_wait
        mov al, 0xD1
        out 0x64, al
        call kbc_wait
        mov al, ah
        out 0x60, al
        call kbc_wait
        in al, 0x92
        and al, 0xFC                                ; bit 0 would reset the machine
        test ah, 2
        jz .closed
        or al, 2
.closed:
        out 0x92, al
        ret

kbc_wait:
        in al, 0x64
        test al, 2
        jnz kbc_wait
        ret

        bits 16
protected16:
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
        cmp byte [a20_before], 0
        jne .open
        mov al, 0xDD                                ; closed again, as it was
        call set_a20_16
.open:  sti

        mov eax, [result]
        EXPECT ROUNDS * PASSES * 1                  ; 1 the first page
        mov eax, [result + 4]
        EXPECT ROUNDS * PASSES * 3                  ; 2 the page it was remapped to
        mov eax, [result + 8]
        EXPECT ROUNDS * PASSES * 1                  ; 3 the first page again
        mov eax, [result + 12]
        EXPECT ROUNDS * PASSES * 7                  ; 4 above 1 MB, A20 open
        mov eax, [result + 16]
        EXPECT ROUNDS * PASSES * 5                  ; 5 wrapped, A20 closed
        mov eax, [result + 20]
        EXPECT ROUNDS * PASSES * 7                  ; 6 above 1 MB again
        mov si, name
        jmp report

; AL = 1 when A20 is open: the word 1 MB above a word of the vector table
; does not follow it when it changes (the word is put back).
a20_state:
        pushf
        cli
        push ds
        push es
        xor ax, ax
        mov ds, ax
        dec ax
        mov es, ax                                  ; FFFF:0010 is 1 MB above 0000:0000
        mov bx, [0x0200]
        mov word [0x0200], 0x1234
        cmp word [es:0x0210], 0x1234
        jne .differ
        mov word [0x0200], 0x4321
        cmp word [es:0x0210], 0x4321
        jne .differ
        xor al, al
        jmp .done
.differ:
        mov al, 1
.done:  mov [0x0200], bx
        pop es
        pop ds
        popf
        ret

set_a20_16:
        mov ah, al
        call kbc_wait16
        mov al, 0xD1
        out 0x64, al
        call kbc_wait16
        mov al, ah
        out 0x60, al
        call kbc_wait16
        in al, 0x92
        and al, 0xFC
        out 0x92, al
        ret

kbc_wait16:
        in al, 0x64
        test al, 2
        jnz kbc_wait16
        ret

%include "testlib.inc"

name        db "ALIAS", 0
txt_v86     db "ALIAS FAIL V86", 10, 0
            align 8
gdt:        dq 0
            ; flat 32-bit code, 4 GB
            dw 0xFFFF, 0
            db 0, 0x9A, 0xCF, 0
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
entry32     dd 0
            dw SEL_CODE32
saved_sp    dw 0
a20_before  db 0
            align 4
work_at     dd 0
result      times 6 dd 0
kept        times 3 dd 0
            align 16
work:                                               ; 4 KB alignment and five pages follow
