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

%define RELOC_SEG       0x1FE0
%define KERNEL_SEG      0x0060
%define BUFFER          0x7E00          ; two sectors, past this sector

        jmp short start
        nop
        db "FRDOS5.1"
        times 0x3E-($-$$) db 0          ; parameter block (the disk's own)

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
        add eax, ebx                    ; root folder
        movzx ecx, word [bp+0x11]
        add cx, 15
        shr cx, 4                       ; root sectors
        lea ebx, [eax+ecx]
        mov [data_lba], ebx
        ; FAT12 or FAT16 as the extended parameter block names it.
        cmp byte [bp+0x3A], '2'
        sete [fat12]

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
        mov si, msg_error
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
.next:  pop es
        xor bx, bx
        jmp .cluster

start_kernel:
        mov dl, [bp+0x24]
        mov bl, dl
        jmp KERNEL_SEG:0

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

fat_lba:        dd 0
data_lba:       dd 0
fat12:          db 0
msg_error:      db "No KERNEL.SYS or disk error", 13, 10, 0

        times 0x1F1-($-$$) db 0
kernel_name:
        db "KERNEL  SYS"
        times 510-($-$$) db 0
        dw 0xAA55
