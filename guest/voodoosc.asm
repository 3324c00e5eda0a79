; output: VOODOOSC.BIN
; A boot floppy that plays the board writes of voodooscene.inc into a 3dfx
; Voodoo Graphics board found through the PCI BIOS (121A:0001), as a driver
; would: before each write it waits until the board's PCI FIFO has room.
; The scene sets up 640 x 480, fills both buffers, draws shaded, textured and
; flat depth-tested triangles into the back buffer and swaps on the retrace.
; The 0xE9 console gets "VOODOO OK" and the BAR at the end, or "NO VOODOO".
; The board's window is above 1 MB: FS addresses it in big real mode.
        bits 16
        org 0x7C00

SECTORS equ 4

%include "bootload.inc"

; ---------------------------------------------------------------- sector 2 on
main:
        mov ax, 0xB102          ; find the device
        mov cx, 0x0001
        mov dx, 0x121A
        xor si, si
        int 0x1A
        jc .missing
        test ah, ah
        jnz .missing
        mov [devfn], bx
        mov ax, 0xB10A          ; read BAR0
        mov di, 0x10
        int 0x1A
        and ecx, 0xFF000000
        mov [bar], ecx
        mov ax, 0xB109          ; memory decoding on
        mov bx, [devfn]
        mov di, 0x04
        int 0x1A
        or cx, 2
        mov ax, 0xB10C
        mov bx, [devfn]
        int 0x1A
        mov ax, 0xB10D          ; initEnable: FBI init registers and FIFO writes
        mov bx, [devfn]
        mov di, 0x40
        mov ecx, 3
        int 0x1A
        call big_real_mode
        mov esi, [bar]

        mov bx, scene
.write: mov eax, [bx]
        cmp eax, 0xFFFFFFFF
        je .done
.room:  test byte [fs:esi], 0x3F ; status: free PCI FIFO entries
        jz .room
        mov edx, [bx + 4]
        mov [fs:esi + eax], edx
        add bx, 8
        jmp .write
.done:
        mov si, msg_ok
        call print
        mov eax, [bar]
        call print_hex
        mov al, 10
        out 0xE9, al
        jmp .idle
.missing:
        mov si, msg_missing
        call print
.idle:  hlt
        jmp .idle

; EAX as eight hex digits on the 0xE9 console.
print_hex:
        mov cx, 8
.digit: rol eax, 4
        push eax
        and al, 15
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:   out 0xE9, al
        pop eax
        loop .digit
        ret

%include "bigreal.inc"

devfn:  dw 0
bar:    dd 0
msg_ok: db "VOODOO OK ", 0
msg_missing:
        db "NO VOODOO", 10, 0

        align 4
scene:
%include "voodooscene.inc"

        times 512 * (SECTORS + 1) - ($ - $$) db 0
