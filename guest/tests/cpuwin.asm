; output: CPUWIN.BIN
; A boot floppy that leaves the processor in a state worth looking at in the
; debugger's processor windows, and that two machines can be compared in.
; It builds a GDT (flat 32-bit code and data, a 16-bit data segment at
; 20000h, an LDT, two 32-bit TSSs), an LDT of two segments and an IDT of
; interrupt gates (00h-1Fh), a trap gate (20h) and a task gate (21h); a
; page directory at 10000h maps the first megabyte onto itself and linear
; C0000000h onto 100000h (sixteen user pages under a supervisor directory
; entry). With protected mode and paging on, the FPU gets control word
; 027Fh, FLDPI and FLD1 (ST0 = 1, ST1 = pi), EAX becomes 12345678h and
; `outer` calls `tick` ten times and then `inner`, which holds the magic
; breakpoint XCHG BX,BX. After it the program writes "EAX=%08X" and a line
; feed to port 0xE9 and halts with interrupts off.
        bits 16
        org 0x7C00
        [map symbols CPUWIN.MAP]        ; the debugger's window test loads its labels

SECTORS equ 3                   ; sectors 2-4 of track 0, head 0

SEL_CODE   equ 0x08
SEL_DATA   equ 0x10
SEL_DATA16 equ 0x18
SEL_LDT    equ 0x20
SEL_TSS    equ 0x28
SEL_TSS2   equ 0x30

PAGE_DIR   equ 0x10000
PAGE_LOW   equ 0x11000          ; the table of linear 0-3FFFFFh
PAGE_HIGH  equ 0x12000          ; the table of linear C0000000h-C03FFFFFh
HIGH_PAGES equ 16

%include "bootload.inc"

; ---------------------------------------------------------------- sector 2 on
main:
        cli
        in al, 0x92                     ; A20 on: the high pages map above 1 MB
        or al, 2
        and al, 0xFE
        out 0x92, al
        ; Page directory and tables, through ES (segment 1000h = 10000h).
        mov ax, PAGE_DIR >> 4
        mov es, ax
        xor di, di
        xor eax, eax
        mov cx, 3 * 1024                ; directory and both tables
        rep stosd
        mov dword [es:0], PAGE_LOW | 0x003              ; supervisor, writable
        mov dword [es:0x300 * 4], PAGE_HIGH | 0x003     ; supervisor, writable
        ; Identity map of the first megabyte.
        mov di, PAGE_LOW - PAGE_DIR
        mov eax, 0x003
        mov cx, 256
.low:   stosd
        add eax, 0x1000
        loop .low
        ; C0000000h onward onto 100000h: user pages, the first read-only.
        mov di, PAGE_HIGH - PAGE_DIR
        mov eax, 0x100000 | 0x005
        stosd
        mov eax, 0x101000 | 0x007
        mov cx, HIGH_PAGES - 1
.high:  stosd
        add eax, 0x1000
        loop .high

        ; The IDT's interrupt gates point at `fault`, vector 20h is a trap
        ; gate to the same handler, vector 21h a task gate to the second TSS.
        xor ax, ax
        mov es, ax
        mov di, idt
        mov cx, 0x20
.gates: mov word [es:di], fault
        mov word [es:di + 2], SEL_CODE
        mov word [es:di + 4], 0x8E00    ; present, DPL 0, 32-bit interrupt gate
        mov word [es:di + 6], 0
        add di, 8
        loop .gates
        mov word [es:di], fault
        mov word [es:di + 2], SEL_CODE
        mov word [es:di + 4], 0xEF00    ; present, DPL 3, 32-bit trap gate
        mov word [es:di + 6], 0
        mov word [es:di + 8], 0
        mov word [es:di + 10], SEL_TSS2
        mov word [es:di + 12], 0x8500   ; present, task gate
        mov word [es:di + 14], 0

        ; The GDT's system descriptors point at the tables in this program.
        mov ax, ldt
        mov [gdt + SEL_LDT + 2], ax
        mov ax, tss
        mov [gdt + SEL_TSS + 2], ax
        mov ax, tss2
        mov [gdt + SEL_TSS2 + 2], ax

        ; FLDPI, then FLD1 with rounding to 53 bits.
        fninit
        fldcw [control_word]
        fldpi
        fld1

        lgdt [gdtr]
        lidt [idtr]
        mov eax, PAGE_DIR
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000001              ; protected mode and paging together
        mov cr0, eax
        jmp dword SEL_CODE:protected

        bits 32
protected:
        mov ax, SEL_DATA
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov gs, ax
        mov esp, 0x7C00
        mov ax, SEL_DATA16
        mov fs, ax
        mov ax, SEL_LDT
        lldt ax
        mov ax, SEL_TSS
        ltr ax
        ; Something at the mapped high pages, written through the mapping.
        mov dword [0xC0001234], 0x4B52564E

        mov eax, 0x12345678
        call outer
        ; After the stop: the value EAX holds now, which the debugger may
        ; have changed.
        mov esi, text_eax
        call print32
        mov ecx, 8
.digit: rol eax, 4
        mov edx, eax
        and edx, 0x0F
        mov dl, [hex_digits + edx]
        xchg eax, edx
        out 0xE9, al
        xchg eax, edx
        loop .digit
        mov al, 10
        out 0xE9, al
.halt:  hlt
        jmp .halt

outer:
        mov ecx, 10
.again: call tick
        loop .again
        call inner
        ret

tick:
        inc dword [ticks]
        ret

inner:
        xchg bx, bx                     ; the magic breakpoint
        ret

fault:
        hlt
        jmp fault

; print32: ESI (zero-terminated) to port 0xE9; keeps EAX.
print32:
        push eax
.next:  lodsb
        test al, al
        jz .done
        out 0xE9, al
        jmp .next
.done:  pop eax
        ret

text_eax:    db "EAX=", 0
hex_digits:  db "0123456789ABCDEF"
control_word: dw 0x027F
ticks:       dd 0

        align 8
gdt:    dq 0
        dq 0x00CF9A000000FFFF           ; 08: flat 32-bit code
        dq 0x00CF92000000FFFF           ; 10: flat 32-bit data
        dq 0x000092020000FFFF           ; 18: 16-bit data at 20000h
        dq 0x000082000000000F           ; 20: the LDT (base filled in)
        dq 0x0000890000000067           ; 28: 32-bit TSS (base filled in)
        dq 0x0000890000000067           ; 30: the task gate's TSS
gdt_end:

ldt:    dq 0x0000F2030000FFFF           ; 04: DPL 3 data at 30000h
        dq 0x00409A000000FFFF           ; 0C: 32-bit code at 0, 64 KB

gdtr:   dw gdt_end - gdt - 1
        dd gdt
idtr:   dw 0x22 * 8 - 1
        dd idt

        align 16
tss:    times 0x68 db 0
tss2:   times 0x68 db 0

        align 8
idt:    times 0x22 * 8 db 0

        times 512 * (SECTORS + 1) - ($ - $$) db 0
