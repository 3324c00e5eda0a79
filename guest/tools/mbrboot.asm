; output: MBRBOOT.BIN
; The master boot code FDISK writes in front of a partition table it makes
; on a blank disk (or with /MBR): it moves itself to 0000:0600, takes the
; active partition, reads its first sector to 0000:7C00 (with the BIOS's
; packet read when the drive has the extensions, else by cylinder, head and
; sector from the table) and starts it with DL = the boot drive and DS:SI
; at the partition's entry. Bytes 1B8h to 1FFh (disk signature, table and
; 55AAh) are the table's, which FDISK fills in.
        bits 16
        cpu 386
        org 0x0600

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, 0x7C00
        mov di, 0x0600
        mov cx, 256
        rep movsw
        jmp 0:moved
moved:
        mov [drive], dl
        mov si, table
        mov cx, 4
.find:  test byte [si], 0x80
        jnz found
        add si, 16
        loop .find
        mov si, no_active
        jmp fail

found:
        mov [entry], si
        mov ah, 0x41
        mov bx, 0x55AA
        mov dl, [drive]
        int 0x13
        jc .chs
        cmp bx, 0xAA55
        jne .chs
        test cl, 1
        jz .chs
        mov si, [entry]
        mov eax, [si+8]
        mov [packet+8], eax
        mov si, packet
        mov ah, 0x42
        mov dl, [drive]
        int 0x13
        jnc loaded
.chs:   mov si, [entry]
        mov dh, [si+1]
        mov cx, [si+2]
        mov bx, 0x7C00
        mov ax, 0x0201
        mov dl, [drive]
        int 0x13
        jnc loaded
        mov si, read_error
        jmp fail

loaded:
        cmp word [0x7DFE], 0xAA55
        mov si, no_system
        jne fail
        mov si, [entry]
        mov dl, [drive]
        jmp 0:0x7C00

; Prints the message at SI, waits for a key and hands over to the BIOS's
; next boot device.
fail:   lodsb
        test al, al
        jz .key
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp fail
.key:   xor ax, ax
        int 0x16
        int 0x18
.stop:  hlt
        jmp .stop

no_active:  db "No active partition. Press a key.", 13, 10, 0
read_error: db "Error reading the active partition. Press a key.", 13, 10, 0
no_system:  db "The active partition holds no system. Press a key.", 13, 10, 0

drive:  db 0
entry:  dw 0
packet: db 16, 0
        dw 1, 0x7C00, 0
        dd 0, 0

        times 0x1B8-($-$$) db 0
        times 0x1BE-($-$$) db 0
table:  times 64 db 0
        dw 0xAA55
