; output: FDBOOT.BIN
; FAT16 boot sector for FreeDOS disks. The disk writer fills in the BIOS
; parameter block; this code moves itself out of the way to 1FE0:7C00,
; finds KERNEL.SYS in the root directory, reads it cluster by cluster to
; 0060:0000 with the BIOS's extended disk reads and starts it there with
; the boot drive in DL and BL and SS:BP at the parameter block.
        bits 16
        cpu 386
        org 0x7C00

%include "bootsec.inc"

%define BUFFER          0x7E00          ; one sector, past this sector

        jmp short start
        nop
        db "FRDOS5.1"
        times 0x36-($-$$) db 0          ; parameter block (the disk writer's)
        db "FAT16   "

        BOOT_START

        BOOT_FIND_KERNEL msg_missing
        movzx eax, si
        shr eax, 8                      ; 256 entries a FAT sector
        add eax, [fat_lba]
        mov bx, BUFFER
        call read_sector
        and si, 0xFF
        shl si, 1
        mov ax, [BUFFER+si]
        BOOT_NEXT_CLUSTER

        BOOT_RUN_KERNEL

; Reads sector EAX to ES:BX.
read_sector:
        pushad
        mov [dap_lba], eax
        mov [dap_offset], bx
        mov [dap_segment], es
        mov si, dap
        mov dl, [bp+0x24]
        mov ah, 0x42
        int 0x13
        popad
        jnc .ok
        mov si, msg_read
        jmp fail
.ok:    ret

        BOOT_FAIL

dap:            db 0x10, 0
                dw 1
dap_offset:     dw 0
dap_segment:    dw 0
dap_lba:        dd 0, 0
fat_lba:        dd 0
data_lba:       dd 0
msg_missing:    db "No KERNEL.SYS", 13, 10, 0
msg_read:       db "Disk read error", 13, 10, 0

        BOOT_END
