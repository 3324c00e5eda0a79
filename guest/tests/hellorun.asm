; output: HELLORUN.COM
; A DOS program for the debugger's Program window: it writes one line to the
; console through DOS and then waits in a loop, so the machine can be stopped
; with the program still loaded at its entry.
        bits 16
        org 0x100

entry:
        mov ah, 0x09
        mov dx, text
        int 0x21
idle:
        jmp idle

text:   db "HELLO FROM HELLORUN", 13, 10, "$"
