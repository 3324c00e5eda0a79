; output: C32LZ.BIN
; Workload: compression in flat 32-bit code. Each pass builds 32 KB of text
; from a dictionary of words picked by a generator, compresses it with an
; LZ77 coder (a hash of the next three bytes finds the last position that
; had them; matches of three bytes or more become a length and distance,
; other bytes literals, into a byte stream) and folds the output into the
; sum with its length.
%define NAME "C32LZ"
SECTORS equ 2
PASSES equ 30
TEXT equ 0x20000
TEXT_BYTES equ 0x8000
HEADS equ 0x30000                ; 4096 positions, by hash
OUTPUT equ 0x40000

%include "corpus32.inc"

setup:
        mov dword [random_seed], 0x7F4A7C15
        ret

pass:
        push ebp
        push edx
        ; The text: words of the dictionary, picked by the generator.
        mov eax, [random_seed]
        mov edi, TEXT
.word:  call xorshift
        mov ebx, eax
        shr ebx, 27                     ; 32 words
        mov esi, [words + ebx * 4]
.copy:  movsb
        cmp byte [esi], 0
        jne .copy
        mov byte [edi], ' '
        inc edi
        cmp edi, TEXT + TEXT_BYTES - 16
        jb .word
        mov [random_seed], eax
        mov ecx, TEXT + TEXT_BYTES
        sub ecx, edi
        mov al, '.'
        rep stosb
        ; No position known yet.
        mov edi, HEADS
        mov ecx, 4096
        mov eax, -1
        rep stosd
        mov esi, TEXT                   ; the next byte to code
        mov edi, OUTPUT
.code:  cmp esi, TEXT + TEXT_BYTES - 3
        jae .tail
        movzx eax, word [esi]
        movzx ebx, byte [esi + 2]
        shl ebx, 16
        or eax, ebx
        imul eax, eax, 0x9E3779B1
        shr eax, 20
        mov ebx, [HEADS + eax * 4]      ; the candidate
        mov [HEADS + eax * 4], esi
        cmp ebx, -1
        je .literal
        mov edx, esi
        sub edx, ebx                    ; distance
        cmp edx, 0xFFFF
        ja .literal
        ; Match length, at most 255 and never past the text.
        xor ecx, ecx
.match: mov al, [ebx + ecx]
        cmp al, [esi + ecx]
        jne .matched
        inc ecx
        cmp ecx, 255
        jae .matched
        lea eax, [esi + ecx]
        cmp eax, TEXT + TEXT_BYTES
        jb .match
.matched:
        cmp ecx, 3
        jb .literal
        mov byte [edi], 0               ; a match: 0, length, distance
        mov [edi + 1], cl
        mov [edi + 2], dx
        add edi, 4
        add esi, ecx
        jmp .code
.literal:
        mov al, [esi]
        stosb
        inc esi
        jmp .code
.tail:  cmp esi, TEXT + TEXT_BYTES
        jae .coded
        movsb
        jmp .tail
.coded: ; Fold the stream, a dword at a time, and its length.
        mov ecx, edi
        sub ecx, OUTPUT
        pop edx
        add edx, ecx
        mov esi, OUTPUT
        shr ecx, 2
.fold:  lodsd
        rol edx, 5
        xor edx, eax
        loop .fold
        pop ebp
        ret

        align 4
words:  dd w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15
        dd w16, w17, w18, w19, w20, w21, w22, w23, w24, w25, w26, w27, w28, w29, w30, w31
w0:  db "the", 0
w1:  db "dungeon", 0
w2:  db "of", 0
w3:  db "a", 0
w4:  db "sword", 0
w5:  db "and", 0
w6:  db "dragon", 0
w7:  db "level", 0
w8:  db "to", 0
w9:  db "gold", 0
w10: db "hit", 0
w11: db "points", 0
w12: db "magic", 0
w13: db "door", 0
w14: db "north", 0
w15: db "is", 0
w16: db "in", 0
w17: db "you", 0
w18: db "see", 0
w19: db "torch", 0
w20: db "key", 0
w21: db "castle", 0
w22: db "east", 0
w23: db "wall", 0
w24: db "with", 0
w25: db "troll", 0
w26: db "potion", 0
w27: db "scroll", 0
w28: db "west", 0
w29: db "shield", 0
w30: db "map", 0
w31: db "stairs", 0

        times 512 * (SECTORS + 1) - ($ - $$) db 0
