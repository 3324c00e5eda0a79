; output: INTTEST.COM
; Integer unit self-check: arithmetic and logic with their flags, multiply
; and divide (with the divide-error exception), shifts and rotates, bit scans,
; string instructions and the BCD adjusts, in 8-, 16- and 32-bit forms. Each
; result is compared with the value the instruction set defines; the program
; prints a checksum of every result and "INT OK" or "INT FAIL n" (n is the
; first failing check).
        bits 16
        cpu 386
        org 0x100

ARITH   equ 0x8D5               ; CF PF AF ZF SF OF
LOGIC   equ 0x8C5               ; AF is undefined after logic and shifts
CARRY   equ 0x801               ; only CF and OF after a multiply

%macro EXPECT 1
        mov edx, %1
        call check32
%endmacro
%macro SAVEF 0
        pushf
        pop word [flags_after]
%endmacro
%macro CHECKF 2
        movzx eax, word [flags_after]
        and eax, %1
        mov edx, %2
        call check32
%endmacro

start:
        cld
        ; --- add, subtract, carry and borrow ---
        mov ax, 0x7FFF
        add ax, 1
        SAVEF
        movzx eax, ax
        EXPECT 0x8000                               ; 1
        CHECKF ARITH, 0x894                         ; 2 OF SF AF PF

        mov eax, 0xFFFFFFFF
        add eax, 1
        SAVEF
        EXPECT 0                                    ; 3
        CHECKF ARITH, 0x055                         ; 4 ZF AF PF CF

        xor eax, eax
        sub eax, 1
        SAVEF
        EXPECT 0xFFFFFFFF                           ; 5
        CHECKF ARITH, 0x095                         ; 6 SF AF PF CF

        mov ax, 0x8000
        sub ax, 1
        SAVEF
        movzx eax, ax
        EXPECT 0x7FFF                               ; 7
        CHECKF ARITH, 0x814                         ; 8 OF AF PF

        stc
        mov eax, 0x12345678
        adc eax, 0x11111111
        SAVEF
        EXPECT 0x2345678A                           ; 9
        CHECKF ARITH, 0                             ; 10

        xor ax, ax
        mov bx, 0
        stc
        sbb ax, bx
        SAVEF
        movzx eax, ax
        EXPECT 0xFFFF                               ; 11
        CHECKF ARITH, 0x095                         ; 12

        mov al, 0x7F
        add al, 0x7F
        SAVEF
        movzx eax, al
        EXPECT 0xFE                                 ; 13
        CHECKF ARITH, 0x890                         ; 14 OF SF AF

        ; --- logic ---
        mov eax, 0xF0F0F0F0
        and eax, 0x0FF00FF0
        SAVEF
        EXPECT 0x00F000F0                           ; 15
        CHECKF LOGIC, 0x004                         ; 16

        mov eax, 0x80000000
        or eax, 1
        SAVEF
        EXPECT 0x80000001                           ; 17
        CHECKF LOGIC, 0x080                         ; 18

        mov eax, 0x5A5A5A5A
        xor eax, eax
        SAVEF
        EXPECT 0                                    ; 19
        CHECKF LOGIC, 0x044                         ; 20

        ; --- negate, increment, decrement ---
        mov ax, 1
        neg ax
        SAVEF
        movzx eax, ax
        EXPECT 0xFFFF                               ; 21
        CHECKF ARITH, 0x095                         ; 22

        stc
        mov eax, 0x7FFFFFFF
        inc eax                                     ; CF is kept
        SAVEF
        EXPECT 0x80000000                           ; 23
        CHECKF ARITH, 0x895                         ; 24

        clc
        mov ax, 1
        dec ax
        SAVEF
        movzx eax, ax
        EXPECT 0                                    ; 25
        CHECKF ARITH, 0x044                         ; 26

        ; --- multiply ---
        mov ax, 0x1234
        mov bx, 0x5678
        mul bx
        SAVEF
        shl edx, 16
        mov dx, ax
        mov eax, edx
        EXPECT 0x06260060                           ; 27
        CHECKF CARRY, 0x801                         ; 28

        mov ebx, 0x10
        imul eax, ebx, -3
        SAVEF
        EXPECT 0xFFFFFFD0                           ; 29
        CHECKF CARRY, 0                             ; 30

        mov ax, 0x4000
        mov bx, 2
        imul bx                                     ; +32768 overflows 16 bits
        SAVEF
        shl edx, 16
        mov dx, ax
        mov eax, edx
        EXPECT 0x00008000                           ; 31
        CHECKF CARRY, 0x801                         ; 32

        mov eax, 0xFFFFFFFF
        mov ebx, eax
        mul ebx
        mov ecx, edx                                ; EXPECT takes EDX
        EXPECT 1                                    ; 33
        mov eax, ecx
        EXPECT 0xFFFFFFFE                           ; 34

        mov al, 0x80
        mov bl, 0xFF
        imul bl                                     ; -128 * -1 = 128
        movzx eax, ax
        EXPECT 0x0080                               ; 35

        ; --- divide ---
        xor edx, edx
        mov eax, 1000000007
        mov ebx, 10
        div ebx
        mov ecx, edx                                ; EXPECT takes EDX
        EXPECT 100000000                            ; 36
        mov eax, ecx
        EXPECT 7                                    ; 37

        mov ax, -7
        cwd
        mov bx, 2
        idiv bx                                     ; truncates toward zero
        shl edx, 16
        mov dx, ax
        mov eax, edx
        EXPECT 0xFFFFFFFD                           ; 38 remainder -1, quotient -3

        mov eax, -1000
        cdq
        mov ebx, 7
        idiv ebx
        mov ecx, edx                                ; EXPECT takes EDX
        EXPECT -142                                 ; 39
        mov eax, ecx
        EXPECT -6                                   ; 40

        ; Quotient too large: the divide error comes back to the faulting
        ; instruction, which the handler steps over.
        mov ax, 0x3500
        int 0x21
        mov [old_int0], bx
        mov [old_int0 + 2], es
        mov dx, divide_error
        mov ax, 0x2500
        int 0x21
        mov byte [faults], 0
        mov ax, 0xFF80                              ; -128 / -1
        mov bl, 0xFF
        idiv bl                                     ; two bytes: F6 FB
        xor dx, dx
        mov ax, 0x0100
        mov bl, 0                                   ; divide by zero
        div bl
        push ds
        lds dx, [old_int0]
        mov ax, 0x2500
        int 0x21
        pop ds
        movzx eax, byte [faults]
        EXPECT 2                                    ; 41

        ; --- shifts and rotates ---
        mov eax, 0x80000001
        shl eax, 1
        SAVEF
        EXPECT 2                                    ; 42
        CHECKF LOGIC, 0x801                         ; 43 CF, OF = CF ^ MSB

        mov ax, 0x1234
        shr ax, 4
        SAVEF
        movzx eax, ax
        EXPECT 0x0123                               ; 44
        CHECKF 1, 0                                 ; 45

        mov eax, 0x80000000
        sar eax, 31
        EXPECT 0xFFFFFFFF                           ; 46

        mov eax, 0x100
        mov cl, 33                                  ; counts are taken mod 32
        shr eax, cl
        EXPECT 0x80                                 ; 47

        mov ax, 0x1234
        rol ax, 4
        SAVEF
        movzx eax, ax
        EXPECT 0x2341                               ; 48
        CHECKF 1, 1                                 ; 49

        stc
        mov eax, 2
        rcr eax, 1
        SAVEF
        EXPECT 0x80000001                           ; 50
        CHECKF 1, 0                                 ; 51

        mov eax, 0x12345678
        mov edx, 0x9ABCDEF0
        shld eax, edx, 8
        EXPECT 0x3456789A                           ; 52
        mov eax, 0x12345678
        mov edx, 0x9ABCDEF0
        shrd eax, edx, 8
        EXPECT 0xF0123456                           ; 53

        mov bl, 0x81
        clc
        rcl bl, 1
        movzx eax, bl
        EXPECT 0x02                                 ; 54 (CF was 0)

        ; --- bit scans and tests ---
        mov ebx, 0x80000100
        bsf eax, ebx
        EXPECT 8                                    ; 55
        bsr eax, ebx
        EXPECT 31                                   ; 56
        xor eax, eax
        bts eax, 37                                 ; register form: bit 37 mod 32
        SAVEF
        EXPECT 0x20                                 ; 57
        CHECKF 1, 0                                 ; 58
        bt dword [bit_field], 35                    ; an immediate offset wraps within the dword
        SAVEF
        CHECKF 1, 0                                 ; 59
        mov eax, 35
        bt [bit_field], eax                         ; a register offset reaches the next dword
        SAVEF
        CHECKF 1, 1                                 ; 60

        ; --- moves with extension, conversions, addresses ---
        mov bl, 0x80
        movsx eax, bl
        EXPECT 0xFFFFFF80                           ; 61
        mov bx, 0x8000
        movzx eax, bx
        EXPECT 0x00008000                           ; 62
        mov ax, 0xFF80
        cwde
        EXPECT 0xFFFFFF80                           ; 63
        cdq
        mov eax, edx
        EXPECT 0xFFFFFFFF                           ; 64
        mov ebx, 0x100
        mov ecx, 3
        lea eax, [ebx + ecx * 4 + 0x10]
        EXPECT 0x11C                                ; 65
        mov ax, 3
        cmp ax, 5
        setl al
        setb ah
        movzx eax, ax
        EXPECT 0x0101                               ; 66

        ; --- BCD ---
        mov al, 0x15
        add al, 0x27
        daa
        movzx eax, al
        EXPECT 0x42                                 ; 67
        mov ax, 63
        aam
        movzx eax, ax
        EXPECT 0x0603                               ; 68

        ; --- string instructions ---
        push ds
        pop es
        mov si, hello
        mov di, buffer
        mov cx, hello_len
        rep movsb
        mov si, hello
        mov di, buffer
        mov cx, hello_len
        repe cmpsb
        SAVEF
        movzx eax, cx
        EXPECT 0                                    ; 69
        CHECKF 0x40, 0x40                           ; 70 equal to the end

        mov di, hello
        mov cx, hello_len
        mov al, 'W'
        repne scasb
        movzx eax, cx
        EXPECT 4                                    ; 71
        lea ax, [di - hello]
        movzx eax, ax
        EXPECT 7                                    ; 72

        mov di, buffer
        mov eax, 0xDEADBEEF
        mov cx, 4
        rep stosd
        mov si, buffer
        mov cx, 4
        xor ebx, ebx
.sum:   lodsd
        add ebx, eax
        loop .sum
        mov eax, ebx
        EXPECT 0x7AB6FBBC                           ; 73 4 * 0xDEADBEEF mod 2^32

        ; Backwards word copy overlapping by one word.
        mov word [buffer], 0x1111
        mov word [buffer + 2], 0x2222
        mov word [buffer + 4], 0x3333
        std
        mov si, buffer + 2
        mov di, buffer + 4
        mov cx, 2
        rep movsw
        cld
        mov eax, [buffer + 2]
        EXPECT 0x22221111                           ; 74

        ; --- stack frames and loops ---
        mov bp, 0x1234
        enter 8, 0
        mov word [bp - 2], 0xABCD
        mov ax, [bp - 2]
        leave
        shl eax, 16
        mov ax, bp
        EXPECT 0xABCD1234                           ; 75

        xor ax, ax
        mov cx, 10
.count: add ax, cx
        loop .count
        movzx eax, ax
        EXPECT 55                                   ; 76

        mov si, name
        jmp report

divide_error:
        push bp
        mov bp, sp
        add word [bp + 2], 2                        ; step over the two-byte divide
        inc byte [cs:faults]
        pop bp
        iret

%include "testlib.inc"

name        db "INT", 0
hello       db "HELLO WORLD"
hello_len   equ $ - hello
bit_field   dd 0, 0x00000008
flags_after dw 0
faults      db 0
old_int0    dd 0
buffer      times 32 db 0
