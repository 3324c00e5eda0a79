; output: DOSKEY.COM
; A command-line editor for the DOS shell, resident: the shell asks it for
; each command line (INT 2Fh AX=4810h, DS:DX a buffer as for INT 21h
; AH=0Ah) once INT 2Fh AX=4800h has answered AL not 0 (ES = this program's
; segment); a program that reads a line from the console with INT 21h
; AH=0Ah gets the same editing and the same history, without macros.
; Lines are edited on the screen (arrows, Home, End, Ctrl+arrows
; by words, Insert, Delete, Backspace, Esc, Ctrl+Home and Ctrl+End),
; recalled from the history (Up, Down, PgUp, PgDn, F7 lists, F8 searches by
; the text before the cursor, F9 by number, Alt+F7 clears) and expanded when
; their first word names a macro ($1-$9, $*, $T between commands, $G $L $B
; for > < |, $$ for $; Alt+F10 clears the macros). While it waits for a key
; it gives up its time slice with INT 2Fh AX=1680h from its own segment, so
; the idle driver can halt the processor.
;
; Macros and history share one store of /BUFSIZE bytes: the macros
; ("NAME=text", zero-terminated) first, then the commands, oldest first;
; the oldest commands make room for new ones. A later DOSKEY command works
; on the resident copy's store through the segment INT 2Fh AX=4800h gives.
        bits 16
        cpu 386
        org 0x100

%include "dostool.inc"

LINE_MAX        equ 255
LINE            equ resident_end        ; the line being edited
PEND            equ resident_end + 256  ; an expanded macro's commands, 0 between
STORE           equ resident_end + 512

start:  jmp transient

; ---- Resident data: the layout a later DOSKEY command finds by `sig` ----
sig:            db "KRVDKEY", 1
buf_off:        dw 0                    ; the store's offset in this segment
buf_size:       dw 512
macro_len:      dw 0
hist_len:       dw 0
insert_def:     db 0                    ; 1: insert mode for each new line
old_2f:         dd 0
old_21:         dd 0
busy:           db 0                    ; a line is being edited
ed_shell:       db 0                    ; 1: the shell's line, 0: a program's

caller_buf:     dd 0
ed_max:         dw 0                    ; characters the caller's buffer takes
ed_len:         dw 0
ed_pos:         dw 0
ed_shown:       dw 0                    ; characters on the screen
ed_row:         dw 0                    ; where the line starts (may go above
ed_col:         dw 0                    ; the screen when it scrolls)
ed_cols:        dw 80
ed_page:        db 0
ed_ins:         db 0
ed_shape:       dw 0                    ; the cursor shape to restore
ed_hcur:        dw 0                    ; history entry shown; = count: none
ed_hcount:      dw 0
pend_pos:       dw 0
pend_end:       dw 0                    ; 0: nothing pending
tsr_paras:      dw 0

int_2f: cmp ax, 0x4800
        jne .read
        mov al, 0xFF
        push cs
        pop es
        iret
.read:  cmp ax, 0x4810
        jne .chain
        mov al, 1
        call take_line
        xor ax, ax
        iret
.chain: jmp far [cs:old_2f]

; A program's line input: taken over while standard input is the console
; (redirected, DOS reads the file itself) and no line is being edited.
int_21: cmp ah, 0x0A
        jne .chain
        cmp byte [cs:busy], 0
        jne .chain
        push ax
        push bx
        push dx
        mov ax, 0x4400
        xor bx, bx
        pushf
        call far [cs:old_21]
        jnc .info
        xor dx, dx
.info:  and dl, 0x81                    ; a device, and the console's input
        cmp dl, 0x81
        pop dx
        pop bx
        pop ax
        jne .chain
        push ax
        xor al, al
        call take_line
        pop ax
        jc .chain                       ; Ctrl+C: DOS breaks as it does
        iret
.chain: jmp far [cs:old_21]

; A line into the caller's DS:DX buffer, as INT 21h AH=0Ah fills it; AL =
; 1 for the shell (a macro's commands then come one a call), 0 for a
; program. CF when Ctrl+C broke a program's line: the key is put back for
; DOS to see.
take_line:
        sti
        cld
        push bx
        push cx
        push dx
        push si
        push di
        push bp
        push ds
        push es
        mov [cs:caller_buf], dx
        mov [cs:caller_buf+2], ds
        mov bx, dx
        mov ah, [bx]
        push cs
        pop ds
        push cs
        pop es
        mov [ed_shell], al
        movzx ax, ah
        test ax, ax
        jz .out
        dec ax                          ; room for the CR
        mov [ed_max], ax
        mov byte [busy], 1
        cmp byte [ed_shell], 0
        je .edit
        cmp word [pend_end], 0
        jne .pending
.edit:  call edit
        jc .done
        cmp byte [ed_shell], 0
        je .give
        call expand
        cmp word [pend_end], 0
        je .give
.pending:
        call next_pending
.give:  mov cx, [ed_len]
        cmp cx, [ed_max]
        jbe .fits
        mov cx, [ed_max]
.fits:  les di, [caller_buf]
        inc di
        mov al, cl
        stosb
        mov si, LINE
        rep movsb
        mov al, 13
        stosb
        clc
.done:  mov byte [busy], 0
.out:   pop es
        pop ds
        pop bp
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        ret

; The next command of an expanded macro into LINE.
next_pending:
        mov si, [pend_pos]
        mov di, LINE
        xor cx, cx
.copy:  cmp si, [pend_end]
        jae .last
        lodsb
        test al, al
        jz .sep
        stosb
        inc cx
        jmp .copy
.last:  mov word [pend_end], 0
.sep:   mov [pend_pos], si
        cmp si, [pend_end]
        jb .more
        mov word [pend_end], 0
.more:  mov [ed_len], cx
        ret

; ---- The store (ES = its segment, [es:buf_off] its start) ----

; SI = the first history entry.
hist_start:
        mov si, [es:buf_off]
        add si, [es:macro_len]
        ret

; AX = the number of history entries.
hist_count:
        push cx
        push si
        call hist_start
        mov cx, [es:hist_len]
        xor ax, ax
        jcxz .done
.walk:  cmp byte [es:si], 0
        jne .next
        inc ax
.next:  inc si
        loop .walk
.done:  pop si
        pop cx
        ret

; SI = history entry AX (0 the oldest).
hist_entry:
        push ax
        call hist_start
.skip:  test ax, ax
        jz .done
.str:   inc si
        cmp byte [es:si-1], 0
        jne .str
        dec ax
        jmp .skip
.done:  pop ax
        ret

; ES:DI to CX bytes ahead moved down by BX (the store's tail after a
; removed piece).
move_down:
        push ds
        push si
        push es
        pop ds
        mov si, di
        add si, bx
        rep movsb
        pop si
        pop ds
        ret

; Drops the oldest command; CF when there is none.
drop_oldest:
        cmp word [es:hist_len], 0
        je .none
        push bx
        push cx
        push si
        push di
        call hist_start
        mov di, si
        xor bx, bx
.len:   inc bx
        cmp byte [es:si+bx-1], 0
        jne .len
        mov cx, [es:hist_len]
        sub cx, bx
        sub [es:hist_len], bx
        call move_down
        pop di
        pop si
        pop cx
        pop bx
        clc
        ret
.none:  stc
        ret

; Makes room for CX bytes, dropping old commands; CF when it cannot.
make_room:
        push ax
.try:   mov ax, [es:buf_size]
        sub ax, [es:macro_len]
        sub ax, [es:hist_len]
        cmp ax, cx
        jae .ok
        call drop_oldest
        jnc .try
.ok:    pop ax
        ret

; DS:SI, CX bytes, appended to the history (an empty line is not kept).
add_history:
        jcxz .out
        push cx
        inc cx
        call make_room
        pop cx
        jc .out
        push cx
        push si
        mov di, [es:buf_off]
        add di, [es:macro_len]
        add di, [es:hist_len]
        rep movsb
        xor al, al
        stosb
        pop si
        pop cx
        inc cx
        add [es:hist_len], cx
        dec cx
.out:   ret

; The macro named by DS:SI, CX characters (upper case): ES:DI its entry,
; BX its length with the zero; CF when there is none.
find_macro:
        mov di, [es:buf_off]
        mov dx, di
        add dx, [es:macro_len]
.entry: cmp di, dx
        jae .none
        push si
        push di
        push cx
.cmp:   lodsb
        call upper
        cmp al, [es:di]
        jne .differ
        inc di
        loop .cmp
        cmp byte [es:di], '='
.differ:
        pop cx
        pop di
        pop si
        je .found
.skip:  inc di
        cmp byte [es:di-1], 0
        jne .skip
        jmp .entry
.none:  stc
        ret
.found: xor bx, bx
.len:   inc bx
        cmp byte [es:di+bx-1], 0
        jne .len
        clc
        ret

; Removes the macro named by DS:SI, CX characters, when there is one.
del_macro:
        push bx
        push cx
        push dx
        push si
        push di
        call find_macro
        jc .out
        mov cx, [es:buf_off]
        add cx, [es:macro_len]
        add cx, [es:hist_len]
        sub cx, di
        sub cx, bx
        sub [es:macro_len], bx
        call move_down
.out:   pop di
        pop si
        pop dx
        pop cx
        pop bx
        ret

; Adds the macro DS:SI, CX bytes ("NAME=text", the name in upper case);
; CF when the store cannot hold it.
add_macro:
        inc cx
        call make_room
        jc .out
        ; Move the history up by CX bytes to make the gap.
        push cx
        push si
        push ds
        mov ax, cx
        mov si, [es:buf_off]
        add si, [es:macro_len]
        mov cx, [es:hist_len]
        add si, cx
        dec si                          ; the last byte, copied backwards
        mov di, si
        add di, ax
        push es
        pop ds
        std
        rep movsb
        cld
        pop ds
        pop si
        pop cx
        mov di, [es:buf_off]
        add di, [es:macro_len]
        add [es:macro_len], cx
        dec cx
        rep movsb
        xor al, al
        stosb
        clc
.out:   ret

upper:  cmp al, 'a'
        jb .done
        cmp al, 'z'
        ja .done
        sub al, 0x20
.done:  ret

; ---- Macro expansion of LINE into PEND ----
; PARAM words of the rest of the line: starts and lengths.
expand:
        mov si, LINE
        mov bx, [ed_len]
        add bx, si                      ; BX = the line's end
        mov byte [bx], 0                ; where skip_blanks stops
        call skip_blanks
        mov dx, si                      ; the name
.name:  cmp si, bx
        jae .named
        cmp byte [si], ' '
        je .named
        cmp byte [si], 9
        je .named
        inc si
        jmp .name
.named: mov cx, si
        sub cx, dx
        jz .none
        push si
        push bx
        mov si, dx
        call find_macro                 ; ES = DS = CS here
        pop bx
        pop si
        jc .none
        ; The parameters: up to nine words after the name.
        mov bp, params
        push di
        mov di, 0                       ; count
        call skip_blanks
        mov [star], si
.word:  call skip_blanks
        cmp si, bx
        jae .words
        cmp di, 9
        jae .words
        mov [ds:bp], si
.wend:  cmp si, bx
        jae .wdone
        cmp byte [si], ' '
        je .wdone
        cmp byte [si], 9
        je .wdone
        inc si
        jmp .wend
.wdone: mov ax, si
        sub ax, [ds:bp]
        mov [ds:bp+2], ax
        add bp, 4
        inc di
        jmp .word
.words: mov [nparams], di
        pop si                          ; the macro entry
.eq:    lodsb
        cmp al, '='
        jne .eq
        mov di, PEND
.text:  lodsb
        test al, al
        jz .done
        cmp al, '$'
        jne .put
        mov al, [si]
        test al, al
        jz .dollar
        inc si
        call upper
        cmp al, 'T'
        je .sep
        mov ah, '>'
        cmp al, 'G'
        je .code
        mov ah, '<'
        cmp al, 'L'
        je .code
        mov ah, '|'
        cmp al, 'B'
        je .code
        mov ah, '$'
        cmp al, '$'
        je .code
        cmp al, '*'
        je .star
        cmp al, '1'
        jb .other
        cmp al, '9'
        ja .other
        sub al, '1'
        xor ah, ah
        cmp ax, [nparams]
        jae .text                       ; a missing parameter is empty
        shl ax, 2
        push si
        mov si, ax
        mov cx, [params+si+2]
        mov si, [params+si]
        call put_text
        pop si
        jmp .text
.star:  push si
        mov si, [star]
        mov cx, bx
        sub cx, si
        call put_text
        pop si
        jmp .text
.other: dec si                          ; not a code: "$" and the character
.dollar:
        mov al, '$'
        jmp .put
.code:  mov al, ah
        jmp .put
.sep:   xor al, al
.put:   cmp di, PEND + 256
        jae .text
        stosb
        jmp .text
.done:  mov word [pend_pos], PEND
        mov [pend_end], di
        cmp di, PEND
        jne .none
        mov word [pend_end], 0          ; an empty expansion: an empty line
        mov word [ed_len], 0
.none:  ret

; CX bytes from DS:SI to DI, within PEND.
put_text:
        jcxz .done
.copy:  cmp di, PEND + 256
        jae .done
        movsb
        loop .copy
.done:  ret

        SKIP_BLANKS

params:         times 18 dw 0
nparams:        dw 0
star:           dw 0

; ---- The line editor ----
edit:   push es
        xor ax, ax
        mov es, ax
        mov ax, [es:0x44A]
        mov [ed_cols], ax
        mov al, [es:0x462]
        mov [ed_page], al
        pop es
        mov ah, 3
        mov bh, [ed_page]
        int 0x10
        mov [ed_shape], cx
        xor ax, ax
        mov al, dh
        mov [ed_row], ax
        mov al, dl
        mov [ed_col], ax
        xor ax, ax
        mov [ed_len], ax
        mov [ed_pos], ax
        mov [ed_shown], ax
        mov al, [insert_def]
        mov [ed_ins], al
        call set_shape
        call hist_count
        mov [ed_hcount], ax
        mov [ed_hcur], ax
.key:   call get_key
        cmp al, 13
        je .enter
        cmp al, 8
        je k_backspace
        cmp al, 27
        je k_escape
        cmp al, 3
        je .cancel
        test al, al
        jz .extended
        cmp al, 0xE0
        jne .char
        test ah, ah
        jnz .extended
.char:  cmp al, ' '
        jb .key
        call put_typed
        jmp .key
.extended:
        mov dl, ah
        mov si, key_table
.find:  lodsb
        test al, al
        jz .key
        cmp al, dl
        lodsw
        jne .find
        call ax
        jmp .key
.cancel:                                ; Ctrl+C: the shell gets an empty line
        cmp byte [ed_shell], 0
        je .break
        call clear_line
.enter: call .leave
        mov al, 13
        int 0x29
        mov si, LINE
        mov cx, [ed_len]
        call add_history
        clc
        ret
.break: call .leave
        mov cx, 0x2E03
        mov ah, 5
        int 0x16
        stc
        ret
.leave: mov bx, [ed_len]                ; the cursor past the line, its shape back
        mov [ed_pos], bx
        call goto_pos
        mov cx, [ed_shape]
        mov ah, 1
        int 0x10
        ret

key_table:
        db 0x4B
        dw k_left
        db 0x4D
        dw k_right
        db 0x47
        dw k_home
        db 0x4F
        dw k_end
        db 0x73
        dw k_word_left
        db 0x74
        dw k_word_right
        db 0x52
        dw k_insert
        db 0x53
        dw k_delete
        db 0x75
        dw k_cut_end
        db 0x77
        dw k_cut_start
        db 0x48
        dw k_up
        db 0x50
        dw k_down
        db 0x49
        dw k_oldest
        db 0x51
        dw k_newest
        db 0x41
        dw k_list
        db 0x42
        dw k_search
        db 0x43
        dw k_number
        db 0x6E
        dw k_clear_history
        db 0x71
        dw k_clear_macros
        db 0

; Waits for a key, giving up the time slice meanwhile; AX = the key.
get_key:
        mov ah, 1
        int 0x16
        jnz .got
        mov ax, 0x1680
        int 0x2F
        jmp get_key
.got:   xor ah, ah
        int 0x16
        ret

; The cursor to the line's character BX.
goto_pos:
        push ax
        push bx
        push dx
        mov ax, [ed_col]
        add ax, bx
        xor dx, dx
        div word [ed_cols]
        add ax, [ed_row]
        jns .row
        xor ax, ax
.row:   mov dh, al
        mov bh, [ed_page]
        mov ah, 2
        int 0x10
        pop dx
        pop bx
        pop ax
        ret

; Shows the line from character BX on, blanks over what was longer, and
; puts the cursor at ed_pos.
redraw:
        call goto_pos
        mov cx, [ed_len]
        mov si, LINE
        add si, bx
        mov dx, bx                      ; DX = characters up to the cursor
.text:  cmp dx, cx
        jae .pad
        lodsb
        int 0x29
        inc dx
        jmp .text
.pad:   cmp dx, [ed_shown]
        jae .shown
        mov al, ' '
        int 0x29
        inc dx
        jmp .pad
.shown: ; Where the text ends tells whether the screen scrolled under it.
        mov ax, [ed_col]
        add ax, dx
        push dx
        xor dx, dx
        div word [ed_cols]
        add ax, [ed_row]
        push ax
        mov ah, 3
        mov bh, [ed_page]
        int 0x10
        pop ax
        movzx dx, dh
        sub ax, dx
        jle .same
        sub [ed_row], ax
.same:  pop dx
        mov ax, [ed_len]
        mov [ed_shown], ax
        mov bx, [ed_pos]
        jmp goto_pos

; Sets the cursor's shape: half a cell while inserting.
set_shape:
        mov cx, [ed_shape]
        cmp byte [ed_ins], 0
        je .set
        mov ch, cl
        shr ch, 1
.set:   mov ah, 1
        int 0x10
        ret

put_typed:
        mov bx, [ed_pos]
        cmp byte [ed_ins], 0
        jne .insert
        cmp bx, [ed_len]
        jb .store
.insert:
        mov cx, [ed_len]
        cmp cx, [ed_max]
        jae .full
        push ax
        mov si, LINE
        add si, cx
        mov di, si
        dec si
        sub cx, bx
        std
        rep movsb
        cld
        pop ax
        inc word [ed_len]
.store: mov [LINE+bx], al
        inc word [ed_pos]
        jmp redraw
.full:  ret

; Removes the character at BX.
cut_char:
        mov di, LINE
        add di, bx
        mov si, di
        inc si
        mov cx, [ed_len]
        sub cx, bx
        dec cx
        rep movsb
        dec word [ed_len]
        ret

k_backspace:
        mov bx, [ed_pos]
        test bx, bx
        jz .out
        dec bx
        mov [ed_pos], bx
        call cut_char
        call redraw
.out:   jmp edit.key

k_escape:
        call clear_line
        jmp edit.key

clear_line:
        xor bx, bx
        mov [ed_len], bx
        mov [ed_pos], bx
        jmp redraw

k_delete:
        mov bx, [ed_pos]
        cmp bx, [ed_len]
        jae .out
        call cut_char
        jmp redraw
.out:   ret

k_left: cmp word [ed_pos], 0
        je place
        dec word [ed_pos]
        jmp place

k_right:
        mov ax, [ed_pos]
        cmp ax, [ed_len]
        jae place
        inc word [ed_pos]
place:  mov bx, [ed_pos]
        jmp goto_pos

k_home: mov word [ed_pos], 0
        jmp place

k_end:  mov ax, [ed_len]
        mov [ed_pos], ax
        jmp place

k_word_left:
        mov bx, [ed_pos]
.blank: test bx, bx
        jz .done
        cmp byte [LINE+bx-1], ' '
        jne .word
        dec bx
        jmp .blank
.word:  test bx, bx
        jz .done
        cmp byte [LINE+bx-1], ' '
        je .done
        dec bx
        jmp .word
.done:  mov [ed_pos], bx
        jmp place

k_word_right:
        mov bx, [ed_pos]
.word:  cmp bx, [ed_len]
        jae .done
        cmp byte [LINE+bx], ' '
        je .blank
        inc bx
        jmp .word
.blank: cmp bx, [ed_len]
        jae .done
        cmp byte [LINE+bx], ' '
        jne .done
        inc bx
        jmp .blank
.done:  mov [ed_pos], bx
        jmp place

k_insert:
        xor byte [ed_ins], 1
        jmp set_shape

k_cut_end:
        mov bx, [ed_pos]
        mov [ed_len], bx
        jmp redraw

k_cut_start:
        mov cx, [ed_len]
        mov bx, [ed_pos]
        sub cx, bx
        mov [ed_len], cx
        mov si, LINE
        add si, bx
        mov di, LINE
        rep movsb
        xor bx, bx
        mov [ed_pos], bx
        jmp redraw

k_up:   mov ax, [ed_hcur]
        test ax, ax
        jz .out
        dec ax
        jmp show_entry
.out:   ret

k_down: mov ax, [ed_hcur]
        inc ax
        cmp ax, [ed_hcount]
        jb show_entry
        ret

k_oldest:
        xor ax, ax
        cmp ax, [ed_hcount]
        jb show_entry
        ret

k_newest:
        mov ax, [ed_hcount]
        test ax, ax
        jz .out
        dec ax
        jmp show_entry
.out:   ret

; History entry AX into the line, the cursor at its end.
show_entry:
        call load_entry
        mov ax, [ed_len]
        mov [ed_pos], ax
        xor bx, bx
        jmp redraw

load_entry:
        mov [ed_hcur], ax
        call hist_entry
        mov di, LINE
        xor cx, cx
.copy:  lodsb
        test al, al
        jz .done
        cmp cx, [ed_max]
        jae .copy
        stosb
        inc cx
        jmp .copy
.done:  mov [ed_len], cx
        ret

; F8: the next older command that starts with the text before the cursor
; (letter case ignored), round the history; the cursor stays.
k_search:
        mov dx, [ed_hcount]
        test dx, dx
        jz .out
        mov ax, [ed_hcur]
        mov bp, dx                      ; entries to try
.try:   test ax, ax
        jnz .older
        mov ax, dx
.older: dec ax
        call hist_entry
        mov di, LINE
        mov cx, [ed_pos]
        jcxz .match
.cmp:   mov bl, [si]
        test bl, bl
        jz .next
        mov bh, [di]
        xchg al, bl
        call upper
        xchg al, bl
        xchg al, bh
        call upper
        xchg al, bh
        cmp bl, bh
        jne .next
        inc si
        inc di
        loop .cmp
.match: push word [ed_pos]
        call load_entry
        pop ax
        cmp ax, [ed_len]
        jbe .keep
        mov ax, [ed_len]
.keep:  mov [ed_pos], ax
        xor bx, bx
        jmp redraw
.next:  dec bp
        jnz .try
.out:   ret

; F7: the history, numbered, then the line again below it.
k_list: mov al, 13
        int 0x29
        mov al, 10
        int 0x29
        xor ax, ax
.entry: cmp ax, [ed_hcount]
        jae .done
        push ax
        inc ax
        call put_number
        mov al, ':'
        int 0x29
        mov al, ' '
        int 0x29
        pop ax
        call hist_entry
.text:  push ax
        lodsb
        test al, al
        jz .eol
        int 0x29
        pop ax
        jmp .text
.eol:   mov al, 13
        int 0x29
        mov al, 10
        int 0x29
        pop ax
        inc ax
        jmp .entry
.done:  mov ah, 3
        mov bh, [ed_page]
        int 0x10
        xor ax, ax
        mov al, dh
        mov [ed_row], ax
        mov al, dl
        mov [ed_col], ax
        mov word [ed_shown], 0
        xor bx, bx
        jmp redraw

; AX in decimal through INT 29h.
put_number:
        xor cx, cx
        mov bx, 10
.div:   xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .div
.put:   pop ax
        add al, '0'
        int 0x29
        loop .put
        ret

number_prompt:  db "Line number: "
NUMBER_PROMPT_LEN equ $ - number_prompt

; F9: asks for a command's number in the line itself.
k_number:
        mov si, number_prompt
        mov di, LINE
        mov cx, NUMBER_PROMPT_LEN
        rep movsb
        mov word [ed_len], NUMBER_PROMPT_LEN
        mov word [ed_pos], NUMBER_PROMPT_LEN
        xor bx, bx
        call redraw
.key:   call get_key
        cmp al, 13
        je .enter
        cmp al, 27
        je clear_line
        cmp al, 8
        je .back
        cmp al, '0'
        jb .key
        cmp al, '9'
        ja .key
        mov bx, [ed_len]
        cmp bx, NUMBER_PROMPT_LEN + 4
        jae .key
        mov [LINE+bx], al
        inc bx
        mov [ed_len], bx
        mov [ed_pos], bx
        dec bx
        call redraw
        jmp .key
.back:  mov bx, [ed_len]
        cmp bx, NUMBER_PROMPT_LEN
        jbe .key
        dec bx
        mov [ed_len], bx
        mov [ed_pos], bx
        call redraw
        jmp .key
.enter: mov si, LINE + NUMBER_PROMPT_LEN
        mov cx, [ed_len]
        sub cx, NUMBER_PROMPT_LEN
        xor ax, ax
        jcxz .bad
.digit: mov bx, 10
        mul bx
        mov bl, [si]
        sub bl, '0'
        xor bh, bh
        add ax, bx
        inc si
        loop .digit
        test ax, ax
        jz .bad
        cmp ax, [ed_hcount]
        ja .bad
        dec ax
        jmp show_entry
.bad:   jmp clear_line

k_clear_history:
        mov word [hist_len], 0
        mov word [ed_hcount], 0
        mov word [ed_hcur], 0
        ret

k_clear_macros:
        mov di, [buf_off]
        mov bx, [macro_len]
        mov cx, [hist_len]
        call move_down
        mov word [macro_len], 0
        ret

; Last of the resident code: the store moves from where the installing
; copy built it (DS:SI, CX bytes) to its place, and the program stays.
finish: mov di, STORE
        mov [buf_off], di
        rep movsb
        mov dx, [tsr_paras]
        mov ax, 0x3100
        int 0x21

        align 16
resident_end:

; ---- Transient part: the command line ----
msg_installed:  db "DOSKey installed.", 13, 10, "$"
msg_switch:     db "Invalid switch - $"
msg_memory:     db "Insufficient memory to store macro. Use the DOSKEY command with the /BUFSIZE switch to", 13, 10
                db "increase available memory.", 13, 10, "$"
msg_no_memory:  db "Insufficient memory", 13, 10, "$"
msg_bufsize:    db "Cannot change BUFSIZE", 13, 10, "$"
msg_bad_size:   db "Invalid buffer size - the size is 256 to 16384 bytes", 13, 10, "$"
msg_bad_macro:  db "Invalid macro definition", 13, 10, "$"
msg_other:      db "Another command-line editor is installed", 13, 10, "$"
crlf:           db 13, 10, "$"
usage:
        db "Edits command lines, recalls command lines, and creates macros.", 13, 10, 13, 10
        db "DOSKEY [/REINSTALL] [/BUFSIZE=size] [/MACROS] [/HISTORY]", 13, 10
        db "       [/INSERT | /OVERSTRIKE] [macroname=[text]]", 13, 10, 13, 10
        db "  /REINSTALL     Installs another copy even when one is resident.", 13, 10
        db "  /BUFSIZE=size  Bytes kept for macros and commands (default 512).", 13, 10
        db "  /MACROS        Lists the macros (also /M).", 13, 10
        db "  /HISTORY       Lists the commands kept (also /H).", 13, 10
        db "  /INSERT        Types into the line, moving what follows.", 13, 10
        db "  /OVERSTRIKE    Types over the line (the default).", 13, 10
        db "  macroname      The macro's name.", 13, 10
        db "  text           What it stands for: $1-$9 and $* the words typed after the", 13, 10
        db "                 name, $T between commands, $G $L $B for > < |, $$ for $.", 13, 10, 13, 10
        db "Up and Down recall commands, F7 lists them, F8 finds one by its start, F9", 13, 10
        db "by its number; Alt+F7 clears them, Alt+F10 clears the macros; Esc clears the", 13, 10
        db "line; Home, End and Ctrl+Left and Right move; Insert switches insert mode.", 13, 10, "$"

sw_reinstall:   db "REINSTALL", 0
sw_history:     db "HISTORY", 0
sw_h:           db "H", 0
sw_macros:      db "MACROS", 0
sw_m:           db "M", 0
sw_insert:      db "INSERT", 0
sw_overstrike:  db "OVERSTRIKE", 0
sw_help:        db "?", 0
sw_i:           db "I", 0
sw_bufsize:     db "BUFSIZE", 0

opt_reinstall:  db 0
opt_history:    db 0
opt_macros:     db 0
opt_mode:       db 0                    ; 1 insert, 2 overstrike
opt_size:       dw 0
definition:     dw 0                    ; where the macro definition starts
tail_end:       dw 0

        PRINT_ROUTINES

transient:
        cld
        mov bl, [0x80]
        xor bh, bh
        add bx, 0x81
        mov [tail_end], bx
        mov si, 0x81
.word:  call skip_blanks
        cmp si, bx
        jae .parsed
        mov al, [si]
        cmp al, '/'
        je .switch
        cmp al, '-'
        je .switch
        mov [definition], si
        jmp .parsed
.switch:
        mov dx, si                      ; the switch as typed, for the message
        inc si
        mov di, sw_help
        call is_switch
        je .help
        mov di, sw_reinstall
        call is_switch
        jne .s1
        mov byte [opt_reinstall], 1
        jmp .word
.s1:    mov di, sw_history
        call is_switch
        je .hist
        mov di, sw_h
        call is_switch
        jne .s2
.hist:  mov byte [opt_history], 1
        jmp .word
.s2:    mov di, sw_macros
        call is_switch
        je .mac
        mov di, sw_m
        call is_switch
        jne .s3
.mac:   mov byte [opt_macros], 1
        jmp .word
.s3:    mov di, sw_insert
        call is_switch
        jne .s4
        mov byte [opt_mode], 1
        jmp .word
.s4:    mov di, sw_overstrike
        call is_switch
        jne .s5
        mov byte [opt_mode], 2
        jmp .word
.s5:    mov di, sw_i                    ; the start-up line's -I: install
        call is_switch
        je .word
        mov di, sw_bufsize
        call is_prefix
        jne .bad
        lodsb
        cmp al, '='
        je .size
        cmp al, ':'
        jne .bad
.size:  xor ax, ax
        xor cx, cx
.digit: cmp si, bx
        jae .sized
        mov cl, [si]
        cmp cl, ' '
        je .sized
        sub cl, '0'
        cmp cl, 9
        ja .bad
        imul ax, ax, 10
        jc .bad_size
        add ax, cx
        jc .bad_size
        inc si
        jmp .digit
.sized: cmp ax, 256
        jb .bad_size
        cmp ax, 16384
        ja .bad_size
        mov [opt_size], ax
        jmp .word
.bad_size:
        mov dx, msg_bad_size
        call print
        mov al, 1
        jmp exit
.bad:   ; "Invalid switch - /X": the switch up to the next blank.
        push dx
        mov dx, msg_switch
        call print
        pop si
.show:  cmp si, bx
        jae .shown
        lodsb
        cmp al, ' '
        je .shown
        mov dl, al
        mov ah, 2
        int 0x21
        jmp .show
.shown: mov dx, crlf
        call print
        mov al, 1
        jmp exit
.help:  mov dx, usage
        call print
        mov al, 0
        jmp exit

.parsed:
        mov ax, 0x4800
        xor bx, bx
        mov es, bx
        int 0x2F
        test al, al
        jz install
        mov si, sig
        xor di, di
        mov di, sig
        mov cx, 8
        repe cmpsb
        je .ours
        cmp byte [opt_reinstall], 0
        jne install
        mov dx, msg_other
        call print
        mov al, 1
        jmp exit
.ours:  cmp byte [opt_reinstall], 0
        jne install
        ; A resident copy: its settings, store and lists.
        cmp word [opt_size], 0
        je .mode
        mov dx, msg_bufsize
        call print
.mode:  mov al, [opt_mode]
        test al, al
        jz .define
        cmp al, 1
        sete al
        mov [es:insert_def], al
.define:
        call define
        call lists
        mov al, 0
        jmp exit

; Installs this copy: the store is built above the program and moved to
; its place by `finish`, which stays resident.
install:
        push cs
        pop es
        mov ax, [opt_size]
        test ax, ax
        jnz .sized
        mov ax, 512
.sized: mov [buf_size], ax
        mov al, [opt_mode]
        cmp al, 1
        sete [insert_def]
        ; The store's first place: past this image, never below STORE.
        mov ax, image_end
        cmp ax, STORE
        jae .above
        mov ax, STORE
.above: mov [buf_off], ax
        ; The memory block must hold it and a stack.
        add ax, [buf_size]
        jc .no_memory
        add ax, 512
        jc .no_memory
        mov dx, [2]                     ; the block's end (a segment)
        mov cx, cs
        sub dx, cx
        cmp dx, 0x1000
        jae .fits
        shl dx, 4
        cmp ax, dx
        ja .no_memory
.fits:  mov ax, STORE
        add ax, [buf_size]
        add ax, 15
        shr ax, 4
        mov [tsr_paras], ax
        call define
        HOOK_VECTOR 0x2F, old_2f, int_2f
        HOOK_VECTOR 0x21, old_21, int_21
        FREE_ENVIRONMENT
        push cs
        pop es
        mov dx, msg_installed
        call print
        call lists
        mov si, [buf_off]
        mov cx, [macro_len]
        add cx, [hist_len]
        jmp finish
.no_memory:
        mov dx, msg_no_memory
        call print
        mov al, 1
        jmp exit

; Is the switch at SI (up to a blank or the tail's end) DI's name? ZF
; when it is, SI then past it.
is_switch:
        push si
        call match_name
        jne .no
        cmp si, bx
        jae .yes
        cmp byte [si], ' '
.yes:   pop ax
        je .done
        push ax
.no:    pop si
.done:  ret

; Does the text at SI start with DI's name? ZF when it does, SI past it.
is_prefix:
        push si
        call match_name
        pop ax
        je .done
        mov si, ax
.done:  ret

; Compares SI with DI's upper-case name; ZF when the whole name matched.
match_name:
.cmp:   mov ah, [di]
        test ah, ah
        jz .done
        cmp si, bx
        jae .no
        lodsb
        call upper
        inc di
        cmp al, ah
        je .cmp
.no:    or ah, 1                        ; ZF clear
.done:  ret

; The macro definition of the command line, if any, into the store (ES).
define: mov si, [definition]
        test si, si
        jz .out
        mov bx, [tail_end]
        ; The name: up to '=' or a blank, in upper case.
        mov di, macro_text
        xor cx, cx
.name:  cmp si, bx
        jae .bad
        lodsb
        cmp al, '='
        je .eq
        cmp al, ' '
        je .blanks
        call upper
        mov [di], al
        inc di
        inc cx
        cmp cx, 64
        ja .bad
        jmp .name
.blanks:
        call skip_blanks
        cmp si, bx
        jae .bad
        lodsb
        cmp al, '='
        jne .bad
.eq:    jcxz .bad
        push cx
        push si
        mov si, macro_text
        call del_macro
        pop si
        pop cx
        call skip_blanks
        cmp si, bx
        jae .out                        ; "name=" deletes the macro
        mov byte [di], '='
        inc di
        inc cx
.text:  cmp si, bx
        jae .store
        lodsb                           ; DS to DS: ES may be the resident copy's
        mov [di], al
        inc di
        inc cx
        jmp .text
.store: mov si, macro_text
        call add_macro
        jc .full
.out:   ret
.bad:   mov dx, msg_bad_macro
        call print
        mov al, 1
        jmp exit
.full:  mov dx, msg_memory
        call print
        mov al, 1
        jmp exit

; /MACROS and /HISTORY: the store's entries, one a line.
lists:  cmp byte [opt_macros], 0
        je .history
        mov si, [es:buf_off]
        mov dx, si
        add dx, [es:macro_len]
        call print_entries
.history:
        cmp byte [opt_history], 0
        je .out
        call hist_start
        mov dx, si
        add dx, [es:hist_len]
        call print_entries
.out:   ret

; The zero-terminated entries from ES:SI to ES:DX on standard output.
print_entries:
.entry: cmp si, dx
        jae .out
        mov di, si
        xor cx, cx
.len:   cmp byte [es:di], 0
        je .write
        inc di
        inc cx
        jmp .len
.write: push dx
        push ds
        push es
        pop ds
        mov dx, si
        mov bx, 1
        mov ah, 0x40
        int 0x21
        pop ds
        mov dx, crlf
        mov cx, 2
        mov bx, 1
        mov ah, 0x40
        int 0x21
        pop dx
        lea si, [di+1]
        jmp .entry
.out:   ret

macro_text:     times 320 db 0

image_end:
