; output: VOODOO3D.BIN
; A boot floppy that draws on a 3dfx Voodoo Graphics board the way a DOS
; driver would: it finds the board through the PCI BIOS (121A:0001), reads
; its BAR, enables its register writes (initEnable), programs 640 x 480
; video timing and hands the monitor to the board, then into the back
; buffer: a fast fill, a Gouraud-shaded depth-tested triangle and a flat one
; in front of it, and swaps on the next vertical retrace.
; The 0xE9 console gets "VOODOO OK" and the BAR at the end, or "NO VOODOO".
; The board's window is above 1 MB: FS addresses it in big real mode.
        bits 16
        org 0x7C00

SECTORS equ 2

%include "bootload.inc"

; ---------------------------------------------------------------- sector 2 on
main:
        call voodoo_find
        jc voodoo_missing
        call big_real_mode
        mov esi, [bar]

        ; Video timing: 640 x 480, 800 clocks a line, 525 lines.
        mov dword [fs:esi+0x214], 10 << 4                  ; fbiInit1: rows of 640, video out of reset
        mov dword [fs:esi+0x218], 150 << 11                ; fbiInit2: buffers of 307,200 pixels
        mov dword [fs:esi+0x220], (703 << 16) | 95         ; hSync
        mov dword [fs:esi+0x224], (45 << 16) | 480         ; vSync
        mov dword [fs:esi+0x20C], (480 << 16) | 639        ; videoDimensions
        mov eax, [fs:esi+0x210]
        or eax, 1
        mov [fs:esi+0x210], eax                            ; fbiInit0: the board drives the monitor

        ; Clear the back buffer to dark blue and the depth buffer to far.
        mov dword [fs:esi+0x118], 640                      ; clipLeftRight
        mov dword [fs:esi+0x11C], 480                      ; clipLowYHighY
        mov dword [fs:esi+0x148], 0x00000080               ; color1
        mov dword [fs:esi+0x130], 0x0000FFFF               ; zaColor
        mov dword [fs:esi+0x110], (1 << 14) | (1 << 10) | (1 << 9)
        mov dword [fs:esi+0x124], 0                        ; fastfillCMD

        ; A Gouraud triangle (red to green) at depth 0x8000, depth test "less".
        mov dword [fs:esi+0x104], 0                        ; fbzColorPath: iterated colour
        mov dword [fs:esi+0x110], (1 << 14) | (1 << 10) | (1 << 9) | (1 << 5) | (1 << 4)
        mov dword [fs:esi+0x008], 100 * 16                 ; A (100, 100)
        mov dword [fs:esi+0x00C], 100 * 16
        mov dword [fs:esi+0x010], 100 * 16                 ; B (100, 400)
        mov dword [fs:esi+0x014], 400 * 16
        mov dword [fs:esi+0x018], 500 * 16                 ; C (500, 100)
        mov dword [fs:esi+0x01C], 100 * 16
        mov dword [fs:esi+0x020], 255 << 12                ; startR
        mov dword [fs:esi+0x024], 0                        ; startG
        mov dword [fs:esi+0x028], 0                        ; startB
        mov dword [fs:esi+0x02C], 0x8000 << 12             ; startZ
        mov dword [fs:esi+0x040], -(1 << 11)               ; dRdX: half a step a pixel
        mov dword [fs:esi+0x044], 1 << 11                  ; dGdX
        mov dword [fs:esi+0x048], 0
        mov dword [fs:esi+0x04C], 0
        mov dword [fs:esi+0x060], 0                        ; dRdY
        mov dword [fs:esi+0x064], 0
        mov dword [fs:esi+0x068], 0
        mov dword [fs:esi+0x06C], 0
        mov dword [fs:esi+0x080], 0x80000000               ; triangleCMD

        ; A flat white triangle behind it (depth 0xC000): only its uncovered
        ; part shows.
        mov dword [fs:esi+0x104], 2                        ; other RGB = color1
        mov dword [fs:esi+0x148], 0x00FFFFFF
        mov dword [fs:esi+0x008], 300 * 16
        mov dword [fs:esi+0x00C], 50 * 16
        mov dword [fs:esi+0x010], 300 * 16
        mov dword [fs:esi+0x014], 300 * 16
        mov dword [fs:esi+0x018], 600 * 16
        mov dword [fs:esi+0x01C], 50 * 16
        mov dword [fs:esi+0x02C], 0xC000 << 12
        mov dword [fs:esi+0x04C], 0                        ; dZdX
        mov dword [fs:esi+0x080], 0x80000000

        mov dword [fs:esi+0x128], 1                        ; swap on the next retrace
        jmp voodoo_ok

%include "bigreal.inc"

%include "voodoofind.inc"

        times 512 * (SECTORS + 1) - ($ - $$) db 0
