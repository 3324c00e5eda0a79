; output: CIRRUSVBE.BIN
; A boot floppy for Cirrus GD5446 cards that draws through the VESA BIOS and
; the card's own engines, so that two machines can be compared pixel by
; pixel. The boot sector loads the rest of the program (sectors 2-18), then:
;   STEP 1  640 x 480 x 8, banked drawing through the window at A000 (4F05)
;   STEP 2  800 x 600 x 16, linear drawing at 4F01's PhysBasePtr
;   STEP 3  640 x 480 x 24, linear drawing
;   STEP 4  1024 x 768 x 16, linear drawing, then a screen-to-screen BitBLT
;           and a colour-expansion BitBLT fed by the processor
;   STEP 5  the same picture with a 32 x 32 hardware cursor showing both
;           colours, an inverted area and transparent pixels
; After each step it writes "STEP n" and a line feed to port 0xE9 and waits
; for a key. A mode that the BIOS does not list ends the run with "NO MODE".
; Linear drawing runs in big real mode: FS gets a 4 GB limit once, and again
; after every BIOS call, which may have reloaded it.
        bits 16
        org 0x7C00

SECTORS equ 17                  ; sectors 2-18 of track 0, head 0

%include "bootload.inc"

; ---------------------------------------------------------------- sector 2 on
main:
        ; --- STEP 1: 640 x 480 x 8, banked ---
        mov cx, 640
        mov dx, 480
        mov bl, 8
        call find_mode
        mov bx, [mode]
        mov ax, 0x4F02
        int 0x10
        call set_palette
        call fill_banked
        mov al, '1'
        call step

        ; --- STEP 2: 800 x 600 x 16, linear ---
        mov cx, 800
        mov dx, 600
        mov bl, 16
        call find_mode
        call set_linear_mode
        call fill_words
        mov al, '2'
        call step

        ; --- STEP 3: 640 x 480 x 24, linear ---
        mov cx, 640
        mov dx, 480
        mov bl, 24
        call find_mode
        call set_linear_mode
        call fill_bytes
        mov al, '3'
        call step

        ; --- STEP 4: 1024 x 768 x 16, linear, and two BitBLTs ---
        mov cx, 1024
        mov dx, 768
        mov bl, 16
        call find_mode
        call set_linear_mode
        call fill_words
        call blt_copy
        call blt_expand
        mov al, '4'
        call step

        ; --- STEP 5: the hardware cursor over it ---
        call cursor
        mov al, '5'
        call step

        mov si, msg_done
        call print
.halt:  hlt
        jmp .halt

; "STEP n" for the digit in AL, then a key.
step:
        mov [msg_step + 5], al
        mov si, msg_step
        call print
        xor ah, ah
        int 0x16
        ret

; Finds the VBE mode of CX x DX at BL bits per pixel in 4F00's list; its
; number goes to [mode] and its 4F01 record to mode_info. Ends the run when
; there is none.
find_mode:
        mov [want_x], cx
        mov [want_y], dx
        mov [want_bpp], bl
        mov ax, 0x4F00
        mov di, vbe_info
        mov dword [vbe_info], 'VBE2'
        int 0x10
        cmp ax, 0x004F
        jne .none
        lfs si, [vbe_info + 14]  ; VideoModePtr
.scan:  mov cx, [fs:si]
        add si, 2
        cmp cx, 0xFFFF
        je .none
        push si
        push fs
        mov ax, 0x4F01
        mov di, mode_info
        int 0x10
        pop fs
        pop si
        cmp ax, 0x004F
        jne .scan
        mov ax, [mode_info + 18]  ; XResolution
        cmp ax, [want_x]
        jne .scan
        mov ax, [mode_info + 20]  ; YResolution
        cmp ax, [want_y]
        jne .scan
        mov al, [mode_info + 25]  ; BitsPerPixel
        cmp al, [want_bpp]
        jne .scan
        mov [mode], cx
        ret
.none:  mov si, msg_nomode
        call print
.halt:  hlt
        jmp .halt

; Sets [mode] with the linear frame buffer and enters big real mode.
set_linear_mode:
        mov bx, [mode]
        or bx, 0x4000
        mov ax, 0x4F02
        int 0x10
        call big_real_mode
        ret

%include "bigreal.inc"

; The 256 DAC entries: entry k = (k & 63, 3k & 63, 7k & 63).
set_palette:
        mov dx, 0x3C8
        xor al, al
        out dx, al
        inc dx
        xor cx, cx
.next:  mov al, cl
        and al, 63
        out dx, al
        mov al, cl
        imul ax, ax, 3
        and al, 63
        out dx, al
        mov al, cl
        imul ax, ax, 7
        and al, 63
        out dx, al
        inc cx
        cmp cx, 256
        jb .next
        ret

; Byte i of the picture (pitch x height bytes) gets (i ^ i >> 8 ^ i >> 13) & 0xFF.
; EBX counts i; returns AL.
pattern_byte:
        mov eax, ebx
        shr eax, 13
        xor al, bl
        xor al, bh
        ret

; The whole picture through the window at A000, 64 KB per bank.
fill_banked:
        push es
        movzx eax, word [mode_info + 16]  ; BytesPerScanLine
        movzx ecx, word [mode_info + 20]
        imul eax, ecx
        mov [total], eax
        movzx eax, word [mode_info + 4]   ; WinGranularity in KB
        shl eax, 10
        mov [granule], eax
        xor ebx, ebx
.bank:  mov eax, ebx
        xor edx, edx
        div dword [granule]
        mov dx, ax
        push ebx
        mov ax, 0x4F05
        xor bx, bx
        int 0x10
        pop ebx
        mov ax, [mode_info + 8]           ; WinASegment
        mov es, ax
        xor di, di
.byte:  call pattern_byte
        stosb
        inc ebx
        cmp ebx, [total]
        jae .done
        test di, di
        jnz .byte
        jmp .bank
.done:  pop es
        ret

; 16-bit pixels: word k = (k x 0x9E3779B1) >> 16, over pitch x height bytes.
fill_words:
        movzx eax, word [mode_info + 16]
        movzx ecx, word [mode_info + 20]
        imul eax, ecx
        shr eax, 1
        mov [total], eax
        mov edi, [mode_info + 40]         ; PhysBasePtr
        xor ebx, ebx
.next:  imul eax, ebx, 0x9E3779B1
        shr eax, 16
        mov [fs:edi], ax
        add edi, 2
        inc ebx
        cmp ebx, [total]
        jb .next
        ret

; Plain bytes (24-bit modes) over pitch x height bytes, linear.
fill_bytes:
        movzx eax, word [mode_info + 16]
        movzx ecx, word [mode_info + 20]
        imul eax, ecx
        mov [total], eax
        mov edi, [mode_info + 40]
        xor ebx, ebx
.next:  call pattern_byte
        mov [fs:edi], al
        inc edi
        inc ebx
        cmp ebx, [total]
        jb .next
        ret

; Graphics controller register AH = AL.
gfx:
        push dx
        push ax
        mov dx, 0x3CE
        xchg al, ah
        out dx, al
        inc dx
        xchg al, ah
        out dx, al
        pop ax
        pop dx
        ret

; Sequencer register AH = AL.
seq:
        push dx
        push ax
        mov dx, 0x3C4
        xchg al, ah
        out dx, al
        inc dx
        xchg al, ah
        out dx, al
        pop ax
        pop dx
        ret

; Waits until GR31 shows no BitBLT busy.
blt_wait:
        mov dx, 0x3CE
        mov al, 0x31
        out dx, al
        inc dx
.poll:  in al, dx
        test al, 1
        jnz .poll
        ret

; Sets GR(AH), GR(AH + 1) to CX, and GR(AH + 2) to the high byte of ECX >> 16
; when BL is 3 (addresses).
gfx_word:
        mov al, cl
        call gfx
        inc ah
        mov al, ch
        call gfx
        cmp bl, 3
        jne .done
        inc ah
        push ecx
        shr ecx, 16
        mov al, cl
        call gfx
        pop ecx
.done:  ret

; Copies the 200 x 150 pixels at (10, 10) to (300, 200) in the 1024 x 768 x
; 16 picture (pitch 2048).
blt_copy:
        mov ah, 0x20
        mov cx, 400 - 1
        xor bl, bl
        call gfx_word
        mov ah, 0x22
        mov cx, 150 - 1
        call gfx_word
        mov ah, 0x24
        mov cx, [mode_info + 16]
        call gfx_word
        mov ah, 0x26
        mov cx, [mode_info + 16]
        call gfx_word
        mov bl, 3
        movzx eax, word [mode_info + 16]
        imul ecx, eax, 200
        add ecx, 300 * 2
        mov ah, 0x28
        call gfx_word
        movzx eax, word [mode_info + 16]
        imul ecx, eax, 10
        add ecx, 10 * 2
        mov ah, 0x2C
        call gfx_word
        mov ax, 0x3010                    ; 16-bit pixels, forward, from video memory
        call gfx
        mov ax, 0x320D                    ; source copy
        call gfx
        mov ax, 0x3300                    ; GR33 = 0
        call gfx
        mov ax, 0x3102                    ; start
        call gfx
        call blt_wait
        ret

; 64 x 32 pixels at (600, 100) expanded from 8 bytes per row of processor
; data: red on blue.
blt_expand:
        mov dx, 0x3CE                     ; GR0B bit 2: all 8 bits of GR0/GR1
        mov al, 0x0B
        out dx, al
        inc dx
        in al, dx
        or al, 0x04
        mov ah, 0x0B
        call gfx
        mov ax, 0x0000 | 0x1F             ; background 0x001F
        call gfx
        mov ax, 0x1000
        call gfx
        mov ax, 0x0100                    ; foreground 0xF800
        call gfx
        mov ax, 0x11F8
        call gfx
        mov ah, 0x20
        mov cx, 128 - 1
        xor bl, bl
        call gfx_word
        mov ah, 0x22
        mov cx, 32 - 1
        call gfx_word
        mov ah, 0x24
        mov cx, [mode_info + 16]
        call gfx_word
        mov bl, 3
        movzx eax, word [mode_info + 16]
        imul ecx, eax, 100
        add ecx, 600 * 2
        mov ah, 0x28
        call gfx_word
        mov ax, 0x3094                    ; expansion, 16-bit, data from the processor
        call gfx
        mov ax, 0x320D
        call gfx
        mov ax, 0x3300
        call gfx
        mov ax, 0x3102
        call gfx
        ; 32 rows of 8 bytes; byte j of row r = (17 r + 29 j) & 0xFF, sent
        ; through the aperture as double words.
        mov edi, [mode_info + 40]
        xor cx, cx                        ; r
.row:   xor si, si                        ; j
.dword: xor edx, edx
        mov bp, 3
.byte:  mov ax, cx
        imul ax, ax, 17
        mov bx, si
        add bx, bp
        imul bx, bx, 29
        add ax, bx
        shl edx, 8
        mov dl, al
        dec bp
        jns .byte
        mov [fs:edi], edx
        add si, 4
        cmp si, 8
        jb .dword
        inc cx
        cmp cx, 32
        jb .row
        call blt_wait
        ret

; The 32 x 32 cursor at (500, 300), pattern 0 in the last 16 KB of video
; memory. It is written at 4 MB - 16 KB: the end of a 4 MB card, and on a 2 MB
; card the same bytes as 2 MB - 16 KB, since the aperture repeats the memory.
; rows 0-7 foreground, 8-15 background, 16-23 inverted, 24-31 a mix of all
; four (first plane F0F0F0F0, second plane FF00FF00).
cursor:
        call big_real_mode
        mov edi, [mode_info + 40]
        add edi, 0x400000 - 0x4000
        xor cx, cx
.row:   mov eax, 0xFFFFFFFF               ; first plane
        mov edx, 0xFFFFFFFF               ; second plane
        cmp cx, 8
        jb .put
        xor eax, eax
        cmp cx, 16
        jb .put
        mov eax, 0xFFFFFFFF
        xor edx, edx
        cmp cx, 24
        jb .put
        mov eax, 0xF0F0F0F0
        mov edx, 0x00FF00FF               ; bytes FF 00 FF 00 in memory order
.put:   mov [fs:edi], eax
        mov [fs:edi + 128], edx
        add edi, 4
        inc cx
        cmp cx, 32
        jb .row
        ; Colours: extended DAC entry 0 (63, 0, 63), entry 15 (0, 63, 32).
        mov ax, 0x1202
        call seq
        mov dx, 0x3C8
        xor al, al
        out dx, al
        inc dx
        mov al, 63
        out dx, al
        xor al, al
        out dx, al
        mov al, 63
        out dx, al
        dec dx
        mov al, 15
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov al, 63
        out dx, al
        mov al, 32
        out dx, al
        mov ax, 0x1300
        call seq
        ; Position (500, 300): the low three bits ride in the index.
        mov dx, 0x3C4
        mov al, 0x10 | (4 << 5)
        out dx, al
        inc dx
        mov al, 500 / 8
        out dx, al
        dec dx
        mov al, 0x11 | (4 << 5)
        out dx, al
        inc dx
        mov al, 300 / 8
        out dx, al
        mov ax, 0x1201                    ; on, 32 x 32
        call seq
        ret


msg_step:   db "STEP n", 10, 0
msg_done:   db "DONE", 10, 0
msg_nomode: db "NO MODE", 10, 0

mode:       dw 0
want_x:     dw 0
want_y:     dw 0
want_bpp:   db 0
total:      dd 0
granule:    dd 0

        times 512 * (SECTORS + 1) - ($ - $$) db 0

; Scratch space below the program.
vbe_info    equ 0x1000                    ; 512 bytes
mode_info   equ 0x1200                    ; 256 bytes
