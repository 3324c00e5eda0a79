; output: C87SCHED.BIN
; Workload: x87 code as a Pentium compiler schedules it, in flat 32-bit
; code at double precision. Each pass multiplies 16 x 16 matrices of
; doubles with four running sums kept on the stack and swapped into ST0 by
; FXCH, then walks the product comparing neighbours with FCOM, FSTSW AX and
; SAHF (and FCOMP and FTST) to count orderings and clamp elements, folding
; the clamped elements' FIST values into the sum. Without a coprocessor the
; passes do nothing and the sum stays 0.
%define NAME "C87SCHED"
SECTORS equ 3
PASSES equ 40
N equ 16
MA equ 0x20000
MB equ 0x22000
MC equ 0x24000

%include "corpus32.inc"

setup:
        cmp byte [have_fpu], 0
        je .done
        fninit
        fldcw [control]
        ; A[i][j] = (i * 3 + j) / 7, B[i][j] = (i - j) / 5
        xor ecx, ecx
.fill:  mov eax, ecx
        shr eax, 4                      ; i
        mov ebx, ecx
        and ebx, 15                     ; j
        lea edx, [eax + eax * 2]
        add edx, ebx
        mov [scratch], edx
        fild dword [scratch]
        fidiv dword [seven]
        fstp qword [MA + ecx * 8]
        sub eax, ebx
        mov [scratch], eax
        fild dword [scratch]
        fidiv dword [five]
        fstp qword [MB + ecx * 8]
        inc ecx
        cmp ecx, N * N
        jb .fill
        xor edx, edx
.done:  ret

pass:
        cmp byte [have_fpu], 0
        je .none
        push ebp
        ; B's first element moves with the pass.
        mov [scratch], ebp
        fild dword [scratch]
        fmul qword [tenth]
        fstp qword [MB]
        ; C = A x B, four columns at once.
        xor esi, esi                    ; row
.row:   xor edi, edi                    ; column, by 4
.col:   fldz
        fldz
        fldz
        fldz                            ; s0 s1 s2 s3
        mov ecx, esi
        shl ecx, 7                      ; &A[row][0] offset
        lea ebx, [MB + edi * 8]
        mov eax, N
.k:     fld qword [MA + ecx]            ; a s0 s1 s2 s3
        fld qword [ebx]
        fmul st0, st1                   ; a*b0 a s0 s1 s2 s3
        faddp st2, st0                  ; a s0' s1 s2 s3
        fld qword [ebx + 8]
        fmul st0, st1
        fxch st3                        ; s1 a s0 a*b1 s2 s3
        faddp st3, st0                  ; a s0 s1' s2 s3
        fld qword [ebx + 16]
        fmul st0, st1
        fxch st4                        ; s2 a s0 s1 a*b2 s3
        faddp st4, st0                  ; a s0 s1 s2' s3
        fmul qword [ebx + 24]           ; a*b3 s0 s1 s2 s3
        faddp st4, st0                  ; s0 s1 s2 s3'
        add ecx, 8
        add ebx, N * 8
        dec eax
        jnz .k
        mov eax, esi
        shl eax, 4
        add eax, edi
        fstp qword [MC + eax * 8]
        fstp qword [MC + eax * 8 + 8]
        fstp qword [MC + eax * 8 + 16]
        fstp qword [MC + eax * 8 + 24]
        add edi, 4
        cmp edi, N
        jb .col
        inc esi
        cmp esi, N
        jb .row
        ; Orderings of neighbours, clamping to [-limit, limit].
        xor ecx, ecx
        xor ebp, ebp
.walk:  fld qword [MC + ecx * 8 + 8]
        fld qword [MC + ecx * 8]
        fcom st1
        fstsw ax
        sahf
        jb .less
        je .equal
        add ebp, 3
        jmp .ordered
.less:  add ebp, 5
        jmp .ordered
.equal: add ebp, 7
.ordered:
        fstp st1
        ftst
        fstsw ax
        sahf
        jae .positive
        fchs
        inc ebp
.positive:
        fcom qword [limit]
        fstsw ax
        sahf
        jbe .inside
        fstp st0
        fld qword [limit]
        add ebp, 11
.inside:
        fmul qword [hundred]
        fistp dword [scratch]
        rol ebp, 1
        add ebp, [scratch]
        fld qword [MC + ecx * 8]
        fcomp qword [MB + ecx * 8]
        fnstsw ax
        test ah, 1                      ; C0: below
        jz .not_below
        xor ebp, 0x55
.not_below:
        inc ecx
        cmp ecx, N * N - 1
        jb .walk
        rol edx, 11
        add edx, ebp
        pop ebp
.none:  ret

control: dw 0x027F                      ; double precision, nearest, all masked
        align 4
seven:  dd 7
five:   dd 5
scratch: dd 0
        align 8
tenth:  dq 0.1
limit:  dq 40.0
hundred: dq 100.0

        times 512 * (SECTORS + 1) - ($ - $$) db 0
