; output: C32SORT.BIN
; Workload: sorting in flat 32-bit code. Each pass fills 4096 dwords from a
; xorshift generator, shell-sorts the first half, quicksorts the whole
; (recursive, Hoare partition around the middle element: data-dependent
; branches everywhere) and folds the sorted array into the sum with its
; positions.
%define NAME "C32SORT"
SECTORS equ 2
PASSES equ 40
COUNT equ 4096
ARRAY equ 0x20000

%include "corpus32.inc"

setup:
        mov dword [random_seed], 0x2545F491
        ret

pass:
        push ebp
        push edx
        mov edi, ARRAY
        mov ecx, COUNT
        call fill_random
        ; Shell sort of the first half.
        mov esi, gaps
.gap:   mov ebx, [esi]
        test ebx, ebx
        jz .quick
        mov ecx, ebx                    ; i = gap
.outer: cmp ecx, COUNT / 2
        jae .next_gap
        mov eax, [ARRAY + ecx * 4]      ; v = a[i]
        mov edi, ecx                    ; j = i
.inner: cmp edi, ebx
        jb .place
        mov ebp, edi
        sub ebp, ebx
        mov edx, [ARRAY + ebp * 4]
        cmp edx, eax
        jbe .place
        mov [ARRAY + edi * 4], edx
        mov edi, ebp
        jmp .inner
.place: mov [ARRAY + edi * 4], eax
        inc ecx
        jmp .outer
.next_gap:
        add esi, 4
        jmp .gap
.quick: mov eax, ARRAY
        mov ebx, ARRAY + (COUNT - 1) * 4
        call quicksort
        pop edx
        xor ecx, ecx
.fold:  mov eax, [ARRAY + ecx * 4]
        lea ebx, [ecx * 2 + 1]
        imul eax, ebx
        rol edx, 3
        add edx, eax
        inc ecx
        cmp ecx, COUNT
        jb .fold
        pop ebp
        ret

; Sorts the dwords from EAX to EBX (addresses, inclusive) in place.
quicksort:
        cmp eax, ebx
        jae .done
        mov ecx, ebx
        sub ecx, eax
        shr ecx, 3
        mov edx, [eax + ecx * 4]        ; the pivot: the middle element
        mov esi, eax
        mov edi, ebx
.scan:  cmp [esi], edx
        jae .down
        add esi, 4
        jmp .scan
.down:  cmp [edi], edx
        jbe .check
        sub edi, 4
        jmp .down
.check: cmp esi, edi
        ja .split
        mov ecx, [esi]
        mov ebp, [edi]
        mov [esi], ebp
        mov [edi], ecx
        add esi, 4
        sub edi, 4
        cmp esi, edi
        jbe .scan
.split: push esi
        push ebx
        mov ebx, edi
        call quicksort
        pop ebx
        pop eax
        jmp quicksort
.done:  ret

gaps:   dd 364, 121, 40, 13, 4, 1, 0

        times 512 * (SECTORS + 1) - ($ - $$) db 0
