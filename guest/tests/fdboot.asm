; output: FDBOOT.BIN
; FAT16 boot sector for FreeDOS disks. The disk writer fills in the BIOS
; parameter block; this code moves itself out of the way to 1FE0:7C00,
; finds KERNEL.SYS in the root directory, reads it cluster by cluster to
; 0060:0000 with the BIOS's extended disk reads and starts it there with
; the boot drive in DL and BL and SS:BP at the parameter block.
        bits 16
        cpu 386
        org 0x7C00

%define RELOC_SEG       0x1FE0
%define KERNEL_SEG      0x0060
%define BUFFER          0x7E00          ; one sector, past this sector

        jmp short start
        nop
        db "FRDOS5.1"
        times 0x36-($-$$) db 0          ; parameter block (the disk writer's)
        db "FAT16   "

start:
        cli
        cld
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov si, sp
        mov ax, RELOC_SEG
        mov es, ax
        mov di, si
        mov cx, 256
        rep movsw
        jmp RELOC_SEG:moved
moved:
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        mov bp, sp
        mov [bp+0x24], dl               ; the drive we were booted from

        mov eax, [bp+0x1C]              ; hidden sectors
        movzx ebx, word [bp+0x0E]       ; + reserved sectors
        add eax, ebx
        mov [fat_lba], eax
        movzx ebx, word [bp+0x16]       ; + FATs * sectors per FAT
        movzx ecx, byte [bp+0x10]
        imul ebx, ecx
        add eax, ebx                    ; root directory
        movzx ecx, word [bp+0x11]
        add cx, 15
        shr cx, 4                       ; root sectors
        lea ebx, [eax+ecx]
        mov [data_lba], ebx

.root_sector:
        push cx
        mov bx, BUFFER
        call read_sector
        mov di, bx
        mov dx, 16
.entry: cmp byte [di], 0
        je missing
        push di
        mov si, kernel_name
        mov cx, 11
        repe cmpsb
        pop di
        je found
        add di, 32
        dec dx
        jnz .entry
        inc eax
        pop cx
        loop .root_sector
missing:
        mov si, msg_missing
        jmp fail

found:
        mov ax, [di+26]                 ; first cluster
        mov bx, KERNEL_SEG
        mov es, bx
        xor bx, bx
.cluster:
        cmp ax, 2
        jb missing
        cmp ax, 0xFFF8
        jae start_kernel
        push ax
        movzx eax, ax
        sub eax, 2
        movzx ecx, byte [bp+0x0D]
        imul eax, ecx
        add eax, [data_lba]
.sector:
        call read_sector
        mov dx, es
        add dx, 0x20
        mov es, dx
        inc eax
        loop .sector
        pop si                          ; the cluster just read
        push es
        push ds
        pop es
        movzx eax, si
        shr eax, 8                      ; 256 entries a FAT sector
        add eax, [fat_lba]
        mov bx, BUFFER
        call read_sector
        and si, 0xFF
        shl si, 1
        mov ax, [BUFFER+si]
        pop es
        xor bx, bx
        jmp .cluster

start_kernel:
        mov dl, [bp+0x24]
        mov bl, dl
        jmp KERNEL_SEG:0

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

fail:   lodsb
        test al, al
        jz .wait
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp fail
.wait:  xor ah, ah
        int 0x16
        int 0x18

dap:            db 0x10, 0
                dw 1
dap_offset:     dw 0
dap_segment:    dw 0
dap_lba:        dd 0, 0
fat_lba:        dd 0
data_lba:       dd 0
msg_missing:    db "No KERNEL.SYS", 13, 10, 0
msg_read:       db "Disk read error", 13, 10, 0

        times 0x1F1-($-$$) db 0
kernel_name:
        db "KERNEL  SYS"
        times 510-($-$$) db 0
        dw 0xAA55
