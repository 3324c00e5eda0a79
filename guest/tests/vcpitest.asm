; output: VCPITEST.COM
; A VCPI client the way DOS extenders are: it finds the interface (DE00h),
; takes and gives back 4 KB pages (DE03h-DE05h), gets the server's page
; table entries and descriptors (DE01h), switches to protected mode with
; its own page directory, GDT and TSS (DE0Ch), there writes a mark and asks
; the server for a page through its protected-mode entry, and switches back
; to V86 mode (DE0Ch through the entry). One line per answer, "VCPI <name>
; <hex>", then "VCPI END".
        bits 16
        cpu 386
        org 0x100

%macro show_ah_as 1
        push si
        mov si, %1
        call show_ah
        pop si
%endmacro

start:  mov [v86_cs], cs
        mov di, tables                  ; DOS leaves it as it was
        mov cx, 0x3000
        xor al, al
        rep stosb
        mov ax, 0xDE00
        int 0x67
        show_ah_as n_present
        push ax
        movzx eax, bx
        mov si, n_version
        call show
        pop ax
        test ah, ah
        jnz done

        mov ax, 0xDE03
        int 0x67
        mov [free0], edx
        test edx, edx
        setnz al
        movzx eax, al
        mov si, n_free
        call show
        mov ax, 0xDE04
        int 0x67
        show_ah_as n_alloc
        mov [page], edx
        mov ax, 0xDE03
        int 0x67
        mov eax, [free0]
        sub eax, edx
        mov si, n_taken
        call show
        mov ax, 0xDE05
        mov edx, [page]
        int 0x67
        show_ah_as n_release
        mov ax, 0xDE05
        mov edx, [page]
        int 0x67
        show_ah_as n_release_again
        mov ax, 0xDE03
        int 0x67
        cmp edx, [free0]
        sete al
        movzx eax, al
        mov si, n_free_back
        call show
        mov ax, 0xDE0A
        int 0x67
        shl ebx, 16
        mov bx, cx
        mov eax, ebx
        mov si, n_pics
        call show

        ; Linear addresses of our tables (the first megabyte is mapped 1:1).
        xor eax, eax
        mov ax, cs
        shl eax, 4
        mov [base], eax
        mov ebx, eax
        add ebx, tables + 0xFFF
        and ebx, 0xFFFFF000             ; page table, then page directory
        mov [pt_lin], ebx
        sub ebx, eax
        mov [pt_off], bx
        ; The server's page table entries and descriptors.
        mov di, bx
        push cs
        pop es
        mov si, gdt + 4 * 8
        mov ax, 0xDE01
        int 0x67
        show_ah_as n_interface
        mov [entry], ebx
        sub di, [pt_off]
        movzx eax, di
        shr eax, 2
        mov si, n_entries
        call show
        ; The directory's one table, by its physical address.
        mov eax, [pt_lin]
        shr eax, 12
        mov cx, ax
        mov ax, 0xDE06
        int 0x67
        or dl, 7
        mov bx, [pt_off]
        mov [bx+0x1000], edx            ; the directory follows the table
        mov eax, [pt_lin]
        add eax, 0x1000
        shr eax, 12
        mov cx, ax
        mov ax, 0xDE06
        int 0x67
        mov [switch_cr3], edx
        ; Our descriptors: 16-bit code and data at CS, and the TSS.
        mov eax, [base]
        mov [gdt+8+2], ax
        mov [gdt+16+2], ax
        shr eax, 16
        mov [gdt+8+4], al
        mov [gdt+16+4], al
        mov [gdt+8+7], ah
        mov [gdt+16+7], ah
        mov eax, [base]
        add eax, tss
        mov [gdt+24+2], ax
        shr eax, 16
        mov [gdt+24+4], al
        mov [gdt+24+7], ah
        mov eax, [base]
        add eax, gdt
        mov [gdtr+2], eax
        mov eax, [base]
        add [switch_gdtr], eax
        add [switch_idtr], eax
        mov eax, [base]
        add eax, switch
        mov [switch_lin], eax

        cli
        mov [v86_sp], sp
        mov esi, [switch_lin]
        mov ax, 0xDE0C
        int 0x67
        ; Not reached when the switch works.
        sti
        mov si, n_no_switch
        call print_str
        jmp done

; Protected mode, 16-bit code at our base.
pm_code:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov ss, ax
        movzx esp, word [v86_sp]
        smsw ax
        mov [pm_msw], ax
        mov dword [pm_mark], 0x1234ABCD
        mov ax, 0xDE04
        call far dword [entry]
        mov [pm_alloc], ah
        mov [pm_page], edx
        mov ax, 0xDE05
        call far dword [entry]
        mov [pm_release], ah
        ; Back: the V86 frame, then the call's return address.
        xor eax, eax
        mov ax, [v86_cs]
        push eax                        ; GS
        push eax                        ; FS
        push eax                        ; DS
        push eax                        ; ES
        push eax                        ; SS
        movzx ecx, word [v86_sp]
        push ecx                        ; ESP
        push dword 0x00000002           ; EFLAGS
        push eax                        ; CS
        push dword v86_back             ; EIP
        mov ax, 0xDE0C
        call far dword [entry]

v86_back:
        sti
        movzx eax, byte [pm_msw]
        and al, 1
        mov si, n_pm
        call show
        mov eax, [pm_mark]
        mov si, n_mark
        call show
        movzx eax, byte [pm_alloc]
        mov si, n_pm_alloc
        call show
        mov eax, [pm_page]
        test eax, 0xFFF
        setz al
        movzx eax, al
        mov si, n_pm_page
        call show
        movzx eax, byte [pm_release]
        mov si, n_pm_release
        call show
        mov ax, 0xDE03
        int 0x67
        cmp edx, [free0]
        sete al
        movzx eax, al
        mov si, n_free_end
        call show

done:   mov si, n_end
        call print_str
        mov ax, 0x4C00
        int 0x21


%include "testlib.inc"
%include "showline.inc"

n_head:         db "VCPI ", 0
n_present:      db "present", 0
n_version:      db "version", 0
n_free:         db "free", 0
n_alloc:        db "alloc", 0
n_taken:        db "taken", 0
n_release:      db "release", 0
n_release_again: db "release-again", 0
n_free_back:    db "free-back", 0
n_pics:         db "pics", 0
n_interface:    db "interface", 0
n_entries:      db "entries", 0
n_pm:           db "protected", 0
n_mark:         db "mark", 0
n_pm_alloc:     db "pm-alloc", 0
n_pm_page:      db "pm-page", 0
n_pm_release:   db "pm-release", 0
n_free_end:     db "free-end", 0
n_no_switch:    db "VCPI no-switch", 10, 0
n_end:          db "VCPI END", 10, 0

                align 8
gdt:            dq 0
                dw 0xFFFF, 0
                db 0, 0x9A, 0x00, 0     ; 16-bit code
                dw 0xFFFF, 0
                db 0, 0x92, 0x00, 0     ; 16-bit data
                dw 0x67, 0
                db 0, 0x89, 0x00, 0     ; TSS
                times 3 dq 0            ; the server's
gdtr:           dw 7 * 8 - 1
                dd 0
idtr:           dw 0
                dd 0
switch:
switch_cr3:     dd 0
switch_gdtr:    dd gdtr
switch_idtr:    dd idtr
                dw 0                    ; LDTR
                dw 0x18                 ; TR
                dd pm_code
                dw 0x08
                align 4
base:           dd 0
pt_lin:         dd 0
switch_lin:     dd 0
free0:          dd 0
page:           dd 0
entry:          dd 0
                dw 0x20                 ; the server's code selector
pt_off:         dw 0
v86_sp:         dw 0
v86_cs:         dw 0
pm_msw:         dw 0
pm_mark:        dd 0
pm_alloc:       db 0
pm_release:     db 0
pm_page:        dd 0
tss:            times 104 db 0

        section .bss
tables:         resb 0x3000
