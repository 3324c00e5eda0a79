; output: WORK32.BIN
; A CPU-heavy boot floppy in 32-bit flat protected mode. Each pass fills a
; buffer from a xorshift generator, copies it with REP MOVSD, fills another
; with REP STOSD and lays it over part of the copy, sums the copy with shifts
; and rotates by 1, by an immediate and by CL, runs a table-driven CRC-32
; over it, calls eight small functions through a table (through memory and
; through a register) and, when the BIOS reports a coprocessor, runs an x87
; recurrence with FLD/FMUL/FADD/FSTP. The counted loops use LOOP. It writes
; "WORK32 START", then "WORK32 SUM xxxxxxxx FPU xxxxxxxx" ("FPU NONE"
; without a coprocessor) and "WORK32 END" to port 0xE9 and halts.
; The pass count is the dword after the tag "PCNT" at the start of the
; second sector (byte 204h of the image); a harness may change it there.
        bits 16
        cpu 686
        org 0x7C00

SECTORS equ 2                   ; sectors 2-3 of track 0, head 0

SEL_CODE equ 0x08
SEL_DATA equ 0x10

DWORDS    equ 0x4000            ; 64 KB buffers
SRC       equ 0x20000
DST       equ 0x30000
FILL      equ 0x40000
CRC_TABLE equ 0x50000
STACK_TOP equ 0x9F000
CALLS     equ 4096
FPU_STEPS equ 2048

%include "bootload.inc"

; ---------------------------------------------------------------- sector 2 on
pass_tag:   db "PCNT"
passes:     dd 24

main:
        cli
        int 0x11                        ; equipment word: bit 1, a coprocessor
        and ax, 2
        mov [have_fpu], al
        lgdt [gdtr]
        mov eax, cr0
        or al, 1
        and al, 0xF3                    ; EM and TS clear: x87 instructions run
        mov cr0, eax
        jmp dword SEL_CODE:protected

        bits 32
protected:
        mov ax, SEL_DATA
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esp, STACK_TOP
        cld
        mov esi, msg_start
        call print32

        call make_crc_table
        cmp byte [have_fpu], 0
        je .fpu_ready
        fninit
.fpu_ready:
        mov dword [seed], 0x12345678
        xor edx, edx                    ; EDX: the running sum
        mov ebp, [passes]
.pass:
        call fill_source
        call copy_and_fill
        call checksum
        call crc32
        call indirect_calls
        cmp byte [have_fpu], 0
        je .integer_only
        call x87_loop
.integer_only:
        dec ebp
        jnz .pass
        mov [sum], edx
        mov esi, msg_sum
        call print32
        mov eax, [sum]
        call print_hex
        mov esi, msg_fpu
        call print32
        cmp byte [have_fpu], 0
        je .none
        mov eax, [fpu_sum]
        call print_hex
        jmp .tail
.none:  mov esi, msg_none
        call print32
.tail:  mov esi, msg_end
        call print32
.halt:  hlt
        jmp .halt

; SRC gets DWORDS values of the xorshift32 generator.
fill_source:
        mov eax, [seed]
        mov edi, SRC
        mov ecx, DWORDS
.next:  mov ebx, eax
        shl ebx, 13
        xor eax, ebx
        mov ebx, eax
        shr ebx, 17
        xor eax, ebx
        mov ebx, eax
        shl ebx, 5
        xor eax, ebx
        stosd
        loop .next
        mov [seed], eax
        ret

; DST = SRC; FILL = the pass number times a constant; the last quarter of
; DST, at an offset that moves with the pass, is overwritten from FILL.
copy_and_fill:
        mov esi, SRC
        mov edi, DST
        mov ecx, DWORDS
        rep movsd
        mov eax, ebp
        imul eax, eax, -0x61C88647     ; 9E3779B9h
        mov edi, FILL
        mov ecx, DWORDS
        rep stosd
        mov esi, FILL
        mov edi, ebp
        and edi, 0xFF
        lea edi, [DST + DWORDS * 2 + edi * 4]
        mov ecx, DWORDS / 4
        rep movsd
        ret

; Folds DST's dwords into EDX with shifts and rotates of each kind.
checksum:
        mov esi, DST
        mov ecx, DWORDS
.next:  lodsd
        rol edx, 7
        xor edx, eax
        mov ebx, eax
        shr ebx, 3
        add edx, ebx
        push ecx
        and cl, 15
        ror eax, cl
        sar eax, 1
        pop ecx
        rcl edx, 1
        xor edx, eax
        shl ebx, 2
        sub edx, ebx
        loop .next
        ret

; The reflected CRC-32 table at CRC_TABLE.
make_crc_table:
        mov edi, CRC_TABLE
        xor ebx, ebx
.entry: mov eax, ebx
        mov ecx, 8
.bit:   shr eax, 1
        jnc .zero
        xor eax, 0xEDB88320
.zero:  loop .bit
        stosd
        inc ebx
        cmp ebx, 256
        jb .entry
        ret

; CRC-32 of DST's bytes, looked up in the table a byte at a time.
crc32:
        mov esi, DST
        mov ecx, DWORDS * 4
        mov eax, 0xFFFFFFFF
.next:  movzx ebx, byte [esi]
        inc esi
        xor bl, al
        shr eax, 8
        xor eax, [CRC_TABLE + ebx * 4]
        loop .next
        not eax
        xor edx, eax
        ret

; CALLS calls through the function table, alternately through memory and
; through a register; each function mixes EDX with EAX.
indirect_calls:
        mov ecx, CALLS
        mov eax, edx
.next:  mov ebx, ecx
        and ebx, 7
        test cl, 8
        jz .register
        call [functions + ebx * 4]
        loop .next
        ret
.register:
        mov ebx, [functions + ebx * 4]
        call ebx
        loop .next
        ret

f0:     add edx, eax
        ret
f1:     xor edx, 0x5A5A5A5A
        ret
f2:     rol edx, 3
        ret
f3:     sub edx, ecx
        ret
f4:     lea edx, [edx + edx * 4 + 1]
        ret
f5:     xor eax, edx
        ret
f6:     ror eax, 11
        add edx, eax
        ret
f7:     not edx
        ret

; x = x * 0.75 + i / 1024 for i = FPU_STEPS down to 1, in doubles; both
; halves of x at each step are folded into fpu_sum.
x87_loop:
        mov ecx, FPU_STEPS
        mov ebx, [fpu_sum]
.next:  mov [step], ecx
        fld qword [x]
        fmul qword [factor]
        fild dword [step]
        fmul qword [scale]
        fadd st0, st1
        fstp qword [x]
        fstp st0
        rol ebx, 5
        xor ebx, [x]
        add ebx, [x + 4]
        loop .next
        mov [fpu_sum], ebx
        ret

; Writes DS:ESI (zero-terminated) to port 0xE9, in 32-bit code.
print32:
        push eax
.next:  lodsb
        test al, al
        jz .done
        out 0xE9, al
        jmp .next
.done:  pop eax
        ret

; Writes EAX as eight hex digits to port 0xE9.
print_hex:
        push ecx
        mov ecx, 8
.digit: rol eax, 4
        push eax
        and al, 15
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '0' - 10
.out:   out 0xE9, al
        pop eax
        loop .digit
        pop ecx
        ret

        align 8
functions:  dd f0, f1, f2, f3, f4, f5, f6, f7
x:          dq 1.0
factor:     dq 0.75
scale:      dq 0.0009765625
seed:       dd 0
sum:        dd 0
fpu_sum:    dd 0
step:       dd 0
have_fpu:   db 0

gdt:    dq 0
        dq 0x00CF9A000000FFFF           ; 08: flat 32-bit code
        dq 0x00CF92000000FFFF           ; 10: flat 32-bit data
gdt_end:
gdtr:   dw gdt_end - gdt - 1
        dd gdt

msg_start:  db "WORK32 START", 10, 0
msg_sum:    db "WORK32 SUM ", 0
msg_fpu:    db " FPU ", 0
msg_none:   db "NONE", 0
msg_end:    db 10, "WORK32 END", 10, 0

        times 512 * (SECTORS + 1) - ($ - $$) db 0
