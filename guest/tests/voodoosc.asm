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
        call voodoo_find
        jc voodoo_missing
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
        jmp voodoo_ok

%include "bigreal.inc"

%include "voodoofind.inc"

        align 4
scene:
%include "voodooscene.inc"

        times 512 * (SECTORS + 1) - ($ - $$) db 0
