; output: EMSBENCH.COM
; Times what a DOS program does under a memory manager and without one, in
; the emulated machine's own time: an integer loop, INT 21h calls, and (when
; an EMS driver answers) INT 67h AH=44h mappings of four pages. The time
; comes from the BIOS tick count and channel 0 of the timer, switched to
; counting down once per tick (mode 2, the same rate), in 1/1193182 s.
; Rounds repeat until the machine stops, one line a round:
; "BENCH <round> <loop> <int21> <map>" in hex, each phase's time in timer
; units (map 0 without EMS).
        bits 16
        cpu 386
        org 0x100

LOOP_COUNT      equ 1000000
INT_COUNT       equ 10000
MAP_ROUNDS      equ 2500            ; four pages a round

start:  cli
        mov al, 0x34                    ; channel 0, both bytes, mode 2
        out 0x43, al
        xor al, al
        out 0x40, al
        out 0x40, al
        sti
        ; EMS: a handle of four pages, when a driver answers.
        xor ax, ax
        mov es, ax
        mov es, [es:0x67*4+2]
        mov di, 10
        mov si, emm_name
        mov cx, 8
        repe cmpsb
        push cs
        pop es
        jne round
        mov ah, 0x43
        mov bx, 4
        int 0x67
        test ah, ah
        jnz round
        mov [handle], dx
        mov byte [ems], 1

round:  call now
        mov [t0], eax
        mov ecx, LOOP_COUNT
        xor eax, eax
        mov ebx, 0x9E3779B9
.loop:  add eax, ebx
        xor edx, eax
        rol ebx, 3
        dec ecx
        jnz .loop
        call lap
        mov [t_loop], eax

        mov cx, INT_COUNT
.int:   mov ah, 0x19                    ; the current drive
        int 0x21
        loop .int
        call lap
        mov [t_int], eax

        xor eax, eax
        cmp byte [ems], 0
        je .show
        mov cx, MAP_ROUNDS
.map:   push cx
        xor bx, bx                      ; logical page BX into window BX
.page:  mov ax, 0x4400
        or al, bl
        mov dx, [handle]
        int 0x67
        inc bx
        cmp bx, 4
        jb .page
        pop cx
        loop .map
        call lap
.show:  mov [t_map], eax
        inc dword [rounds]
        mov si, n_head
        call print_str
        mov eax, [rounds]
        call print_hex32
        mov al, ' '
        call print_char
        mov eax, [t_loop]
        call print_hex32
        mov al, ' '
        call print_char
        mov eax, [t_int]
        call print_hex32
        mov al, ' '
        call print_char
        mov eax, [t_map]
        call print_hex32
        mov al, 10
        call print_char
        jmp round

; EAX = the time since t0, and t0 becomes now.
lap:    call now
        push eax
        sub eax, [t0]
        pop dword [t0]
        ret

; EAX = the time now: ticks in the high word, the elapsed part of the tick
; in the low one. A tick that ended while interrupts were off counts.
now:    push es
        push bx
        push dx
        xor ax, ax
        mov es, ax
        cli
        xor al, al                      ; latch channel 0
        out 0x43, al
        in al, 0x40
        mov bl, al
        in al, 0x40
        mov bh, al
        mov al, 0x0A                    ; the interrupt requests
        out 0x20, al
        in al, 0x20
        mov dl, al
        mov eax, [es:0x46C]
        sti
        test dl, 1
        jz .counted
        cmp bx, 0x8000                  ; reloaded since the pending tick
        jb .counted
        inc eax
.counted:
        shl eax, 16
        neg bx                          ; counted down from 65536
        mov ax, bx
        pop dx
        pop bx
        pop es
        ret

%include "testlib.inc"

emm_name:       db "EMMXXXX0"
n_head:         db "BENCH ", 0
                align 4
t0:             dd 0
t_loop:         dd 0
t_int:          dd 0
t_map:          dd 0
rounds:         dd 0
handle:         dw 0
ems:            db 0
