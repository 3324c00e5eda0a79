; output: PICPAGE.BIN
; A boot sector that leaves the interrupt controllers and paging in a known
; state for two machines to be compared: both 8259s get new vector bases
; (30h and 48h) and masks, a page directory at 9000h with one page table at
; A000h maps the first megabyte onto itself and linear 200000h onto 50000h
; (user, writable), then paging and protected mode go on together. It writes
; "READY" and a line feed to port 0xE9 and halts with interrupts off.
        bits 16
        org 0x7C00

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        cld

        mov al, 0x11                    ; ICW1: edge, cascade, ICW4 follows
        out 0x20, al
        out 0xA0, al
        mov al, 0x30                    ; ICW2: the vector bases
        out 0x21, al
        mov al, 0x48
        out 0xA1, al
        mov al, 0x04                    ; ICW3: the slave on line 2
        out 0x21, al
        mov al, 0x02
        out 0xA1, al
        mov al, 0x01                    ; ICW4: 8086 mode
        out 0x21, al
        out 0xA1, al
        mov al, 0xB8                    ; masks
        out 0x21, al
        mov al, 0x3D
        out 0xA1, al

        mov ax, 0x0900                  ; ES:0 = 9000h
        mov es, ax
        xor di, di
        xor eax, eax
        mov cx, 2048                    ; the directory and the table, cleared
        rep stosd
        mov dword [es:0], 0xA003        ; entry 0: the table, present, writable
        mov di, 0x1000
        mov eax, 0x003
        mov cx, 256
.table: stosd
        add eax, 0x1000
        loop .table
        mov dword [es:0x1000 + 0x200 * 4], 0x50007

        lgdt [gdtr]
        mov eax, 0x9000
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000001
        mov cr0, eax
        jmp 0x08:flat

        bits 32
flat:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esi, msg_ready
.next:  lodsb
        test al, al
        jz .halt
        out 0xE9, al
        jmp .next
.halt:  cli
        hlt
        jmp .halt

        align 8
gdt:    dq 0
        dw 0xFFFF, 0x0000, 0x9A00, 0x00CF      ; flat 32-bit code
        dw 0xFFFF, 0x0000, 0x9200, 0x00CF      ; flat data
gdtr:   dw 23
        dd gdt
msg_ready: db "READY", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
