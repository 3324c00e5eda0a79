; output: SYSBOOT.BIN
; The boot sector SYS and FORMAT /S write: it boots FreeDOS from a FAT12 or
; FAT16 disk, a floppy or a hard disk partition. The writer keeps the disk's
; own parameter block (0Bh to 3Dh); this code moves itself to 1FE0:7C00,
; finds KERNEL.SYS in the root folder, reads it cluster by cluster to
; 0060:0000 with the BIOS's cylinder/head/sector reads (which every drive
; answers, floppies included) and starts it with the boot drive in DL and
; BL and SS:BP at the parameter block. The extended parameter block's
; file system name ("FAT12   " or "FAT16   " at 36h) says how to read the FAT.
        bits 16
        cpu 386
        org 0x7C00

%include "bootsec.inc"

%define BUFFER          0x7E00          ; two sectors, past this sector

        jmp short start
        nop
        db "FRDOS5.1"
        times 0x3E-($-$$) db 0          ; parameter block (the disk's own)

        BOOT_START
        ; FAT12 or FAT16 as the extended parameter block names it.
        cmp byte [bp+0x3A], '2'
        sete [fat12]

        BOOT_FIND_KERNEL msg_error
        movzx eax, si                   ; the entry's byte offset in the FAT:
        cmp byte [fat12], 0             ; 3/2 of the cluster or twice it
        je .fat16
        shr eax, 1
.fat16: add eax, esi
        mov di, ax
        and di, 0x1FF
        shr eax, 9
        add eax, [fat_lba]
        mov bx, BUFFER                  ; two sectors: a FAT12 entry may
        call read_sector                ; straddle them
        inc eax
        add bx, 512
        call read_sector
        mov ax, [BUFFER+di]
        cmp byte [fat12], 0
        je .next
        test si, 1
        jz .even
        shr ax, 4
.even:  and ax, 0x0FFF
        cmp ax, 0x0FF8
        jb .next
        or ax, 0xF000
.next:  BOOT_NEXT_CLUSTER

        BOOT_RUN_KERNEL

; Reads sector EAX (counted from the disk's start) to ES:BX, three tries.
read_sector:
        pushad
        xor edx, edx
        movzx ecx, word [bp+0x18]       ; sectors per track
        div ecx
        inc dx
        mov cl, dl                      ; sector
        xor edx, edx
        movzx esi, word [bp+0x1A]       ; heads
        div esi
        mov dh, dl                      ; head
        mov ch, al                      ; cylinder, bits 8 and 9 in CL
        shl ah, 6
        or cl, ah
        mov dl, [bp+0x24]
        mov di, 3
.try:   mov ax, 0x0201
        pusha
        int 0x13
        popa
        jnc .ok
        xor ax, ax
        int 0x13                        ; reset, then again
        dec di
        jnz .try
        mov si, msg_error
        jmp fail
.ok:    popad
        ret

        BOOT_FAIL

fat_lba:        dd 0
data_lba:       dd 0
fat12:          db 0
msg_error:      db "No KERNEL.SYS or disk error", 13, 10, 0

        BOOT_END
